/*
 * Maps each kind number to its printed name and to the first patch format that carries it, both
 * read from one table indexed by kind. Numbers past the table get the name of kind 0 and no
 * format.
 */
#include "vxpatch/program/executabletype.h"

namespace vxpatch {

namespace {

struct KindRow {
    const char *name;
    uint32_t firstFormat; // 0: carried by no format
};

// Indexed by ExecutableType.
const KindRow kKinds[] = {
    {"UNKNOWN", 0},       {"WIN_32_X86", 1}, {"EXE_ELF_32_X86", 1}, {"ELF_32_ARM", 1},
    {"WIN_32_X64", 1},    {"ELF_64_X64", 1}, {"MACHO_X86", 1},      {"MACHO_X64", 1},
    {"MACHO_ARM64", 2},   {"ELF_64_ARM64", 2}, {"WIN_32_X64_RIP", 2}, {"ELF_64_X64_RIP", 2},
    {"ELF_64_X64_PTR", 2},
};

constexpr uint32_t kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);

} // namespace

const char *ExecutableTypeName(uint32_t type)
{
    return type < kKindCount ? kKinds[type].name : kKinds[0].name;
}

bool FirstFormatOfKind(uint32_t kind, PatchFormat *format)
{
    return kind < kKindCount && FormatOfNumber(kKinds[kind].firstFormat, format);
}

bool FormatAllowsKind(PatchFormat format, uint32_t kind)
{
    PatchFormat first;
    // Allowed only when the kind has a first format and FormatWithin places that format within
    // `format`.
    return FirstFormatOfKind(kind, &first) && FormatWithin(first, format);
}

} // namespace vxpatch
