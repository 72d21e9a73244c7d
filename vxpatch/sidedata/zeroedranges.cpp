/*
 * Reads, writes and applies the old file's zeroed ranges, which are stored as gap and length pairs
 * counted from the end of the range before.
 */
#include "vxpatch/sidedata/zeroedranges.h"

#include <cstring>

namespace vxpatch {

Status ReadZeroedRanges(ByteSource *source, ZeroedRanges *ranges)
{
    // Earlier contents are dropped even when reading then fails.
    ranges->Clear();
    uint32_t count = 0;
    uint64_t end = 0;
    if (!source->ReadVarint(&count))
        return StatusBadHeader;
    // Each entry takes at least a byte, so a count beyond what is left fails on reading
    // without having grown the array for it.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t gap = 0;
        ZeroedRange range{};
        // Sums are taken in 64 bits, so three 32-bit values cannot wrap; for pairs (4, 8) and (0,
        // 2) the ranges are [4, 12) and [12, 14).
        if (!source->ReadVarint(&gap) || !source->ReadVarint(&range.length)
            || end + gap + range.length > UINT32_MAX)
            return StatusBadHeader;
        range.offset = static_cast<uint32_t>(end + gap);
        end = uint64_t(range.offset) + range.length;
        if (!ranges->Push(range))
            return StatusGeneralError;
    }
    return StatusOk;
}

bool WriteZeroedRanges(const ZeroedRanges &ranges, ByteSink *sink)
{
    bool written = sink->WriteSizeVarint(ranges.Size());
    uint64_t end = 0;
    for (const ZeroedRange &range : ranges) {
        // A range that starts before the end of the one before cannot be written as a gap.
        if (range.offset < end)
            return false;
        written = written && sink->WriteVarint(static_cast<uint32_t>(range.offset - end))
                  && sink->WriteVarint(range.length);
        end = uint64_t(range.offset) + range.length;
    }
    return written;
}

Status ZeroRanges(const ZeroedRanges &ranges, uint8_t *data, size_t size)
{
    for (const ZeroedRange &range : ranges) {
        // Every range is checked before any is zeroed, so a range outside the file leaves the data
        // untouched.
        if (uint64_t(range.offset) + range.length > size)
            return StatusBadBase;
    }
    for (const ZeroedRange &range : ranges) {
        if (range.length != 0)
            std::memset(data + range.offset, 0, range.length);
    }
    return StatusOk;
}

} // namespace vxpatch
