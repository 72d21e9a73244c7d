// The compressed file container ("._lzma2_" files): a small header (magic, checksum of the
// packed file, preprocessing directive) and one LZMA2 block. Directive 1 stores the file
// itself; directive 2 stores its executable images as encoded programs plus a diff that
// rebuilds the exact file from them, and directive 3 does the same with the programs of
// format 2, which a format-1 reader refuses as an unknown directive. Directive 4, also of
// format 2, stores the file with the branch fields of its code made absolute
// (convertedfile.h). Reader and writer share
// these numbers, which published containers carry, so they never change.
#pragma once

#include "vxpatch/base/patchformat.h"

#include <cstdint>

namespace vxpatch {

constexpr uint32_t kContainerMagic = 132781929;

enum ContainerDirective : uint32_t {
    ContainerPlain = 1,
    ContainerExecutableAware = 2,
    ContainerExecutableAwareFormat2 = 3,
    ContainerBranchConverted = 4,
};

// The directive of an executable-aware container of `format`.
constexpr ContainerDirective ExecutableAwareDirective(PatchFormat format)
{
    return format == PatchFormat::One ? ContainerExecutableAware : ContainerExecutableAwareFormat2;
}

} // namespace vxpatch
