// Finding the RELA sections of an x86-64 ELF image whose relative entries' addends equal
// their slots, for the patch maker. Only x86-64: the arm64 reader turns those very entries
// into pointers of its program and must see their addends as they are. A section with one
// entry whose slot lies outside the file's segments, inside a relocation table, or holds
// another value is left as it is.
#pragma once

#include "vxpatch/sidedata/relativeaddends.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// What a patch from `oldData` to `newData` recomputes: the new file's sections as above with
// its segments, and the old file's RELA sections, whose relative addends are zeroed alike.
// Leaves `addends` empty when the new file has no such section. False only when memory runs
// out.
bool PlanRecomputedAddends(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                           size_t newSize, RecomputedAddends *addends);

} // namespace vxpatch
