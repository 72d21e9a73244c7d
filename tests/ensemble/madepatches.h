// Patches the maker makes of two files, and what the ensemble tests check of them: that a
// patch applies to exactly the new file, how many tables of a kind of side data its header
// names, and that an applier on disk refuses a damaged one without leaving a file behind. The
// fixture pairs are the linker's: a first release among the executables and its second among
// the ensemble fixtures.
#pragma once

#include "patchbuilder.h"

#include "vxpatch/base/patchformat.h"
#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/ensemble/make/ensemblemaker.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace vxtest {

struct Made {
    Bytes patch;
    vxpatch::MakeReport report;
};

Made MakeWith(const Bytes &oldFile, const Bytes &newFile,
              vxpatch::PatchFormat format = vxpatch::PatchFormat::Two);

// Applies in memory with an applier of formats up to `newest` and expects exactly `newFile`.
void ExpectAppliesTo(const Bytes &oldFile, const Bytes &patch, const Bytes &newFile,
                     vxpatch::PatchFormat newest = vxpatch::kNewestFormat);

// The tables of the side data `kind` (one of the Recomputed… forms) the patch's header names.
size_t RecomputedTableCount(const Bytes &patch, vxpatch::PatchBodyForm kind);

// Whether applying `patch` to `oldFile` on disk, by an applier of formats up to `newest`,
// fails with `status` and leaves no new file.
void ExpectRefusedOnDisk(const Bytes &oldFile, const Bytes &patch, vxpatch::PatchFormat newest,
                         uint32_t status);

// A patch split around the layout of its side data `kind`: everything before the layout (the
// header fields, any side data of lower number and `kind`'s own prefix), the layout, the rest.
struct SplitPatch {
    Bytes head, layout, body;
};

SplitPatch SplitAround(const Bytes &patch, vxpatch::PatchBodyForm kind);

Bytes FirstRelease(const std::string &name);
Bytes SecondRelease(const std::string &name);

} // namespace vxtest
