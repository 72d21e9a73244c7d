// Bytes of the old file that a patch's body reads as zeros. Side data the applier recomputes
// is zeroed in both files before the diff, so that the diff sees equal bytes there; every
// kind of such data records the old file's ranges the same way.
//
// Layout: unsigned varint count of ranges, then per range the gap from the end of the one
// before (from 0 for the first) and its length, so ranges are in file order without overlap.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

struct ZeroedRange {
    uint32_t offset;
    uint32_t length;
};

using ZeroedRanges = GrowableArray<ZeroedRange>;

// Replaces `ranges`; StatusBadHeader for a layout that cannot be read.
Status ReadZeroedRanges(ByteSource *source, ZeroedRanges *ranges);
// False when the ranges are not in file order without overlap.
bool WriteZeroedRanges(const ZeroedRanges &ranges, ByteSink *sink);
// Zeroes the ranges of the old file's copy in place; StatusBadBase when a range lies outside it.
Status ZeroRanges(const ZeroedRanges &ranges, uint8_t *data, size_t size);

} // namespace vxpatch
