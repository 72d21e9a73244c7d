// Finding the frame search table of an ELF image (its .eh_frame_hdr section) for the patch
// maker: 32- or 64-bit, little-endian, with the table in the one encoding linkers write
// (pairs of signed 32-bit offsets from the header). A header in another form, or sections
// that lie outside the file, are simply not found: their bytes stay in the patch as they are.
#pragma once

#include "vxpatch/sidedata/frametables.h"
#include "vxpatch/sidedata/make/foundtables.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Sets `table` and returns true when the file is such an image with such a table.
bool FindFrameSearchTable(const uint8_t *data, size_t size, FoundTables which,
                          FrameSearchTable *table);

// What a patch from `oldData` to `newData` recomputes: the verified table of the new file,
// and the pairs of the old file's table as a zeroed range. Leaves `tables` empty when the new
// file has no verified table. False only when memory runs out.
bool PlanRecomputedFrameTables(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                               size_t newSize, RecomputedFrameTables *tables);

} // namespace vxpatch
