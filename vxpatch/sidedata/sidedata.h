// Every kind of side data a format-2 patch leaves to the applier, together: one file may
// carry several (an ELF library has a frame search table and relative addends), and the patch
// proper is made between the files with all of them zeroed. Zeroing runs over a copy of each
// file in place; recomputing writes the addends first, then the frame tables, then the page
// hashes, which digest pages the others may have written.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/sidedata/frametables.h"
#include "vxpatch/sidedata/pagehashes.h"
#include "vxpatch/sidedata/relativeaddends.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

struct RecomputedSideData {
    RecomputedHashes hashes;
    RecomputedFrameTables frameTables;
    RecomputedAddends addends;

    bool Empty() const { return hashes.Empty() && frameTables.Empty() && addends.Empty(); }
    // StatusBadBase when a range lies outside the file.
    Status ZeroOld(uint8_t *data, size_t size) const;
    Status ZeroNew(uint8_t *data, size_t size) const;
    Status Recompute(uint8_t *data, size_t size) const;
};

} // namespace vxpatch
