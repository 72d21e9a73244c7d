// The kinds of executable image the engine can disassemble, and which patch format carries
// each. The numbers are stored in ensemble patches, so they never change; the names are what
// the engine prints for them. A new kind adds its value here and its row to the table in
// executabletype.cpp (with the first format that carries it), and its reader to detection.
#pragma once

#include "vxpatch/base/patchformat.h"

#include <cstdint>

namespace vxpatch {

enum ExecutableType : uint32_t {
    EXE_UNKNOWN = 0,
    EXE_WIN_32_X86 = 1,
    EXE_ELF_32_X86 = 2,
    EXE_ELF_32_ARM = 3,
    EXE_WIN_32_X64 = 4,
    EXE_ELF_64_X64 = 5,
    EXE_MACHO_X86 = 6,
    EXE_MACHO_X64 = 7,
    EXE_MACHO_ARM64 = 8,
    EXE_ELF_64_ARM64 = 9,
    // The x86-64 PE and ELF images again, read with their instructions decoded.
    EXE_WIN_32_X64_RIP = 10,
    EXE_ELF_64_X64_RIP = 11,
    // The x86-64 ELF image read as kind 11, with its relative relocations' slots as pointers.
    EXE_ELF_64_X64_PTR = 12,
};

// "WIN_32_X86" and so on; "UNKNOWN" for 0 and for every value outside the enumeration.
const char *ExecutableTypeName(uint32_t type);

// Whether patches and containers of `format` may carry elements of `kind`: readers of that
// format accept no other kind, and makers of it emit no other. Format 1 has kinds 1 to 7.
bool FormatAllowsKind(PatchFormat format, uint32_t kind);

// The oldest format that carries `kind`; false for a kind no format carries.
bool FirstFormatOfKind(uint32_t kind, PatchFormat *format);

} // namespace vxpatch
