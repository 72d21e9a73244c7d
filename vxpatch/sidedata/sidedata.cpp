/*
 * Runs each step over all three kinds of side data, stopping at the first status that is not
 * StatusOk and returning it.
 */
#include "vxpatch/sidedata/sidedata.h"

namespace vxpatch {

Status RecomputedSideData::ZeroOld(uint8_t *data, size_t size) const
{
    // Zeroing stops before the later kinds when an earlier one finds a range outside the file, so
    // bytes of the earlier kinds may already be zeroed.
    Status status = hashes.ZeroOld(data, size);
    if (status == StatusOk)
        status = frameTables.ZeroOld(data, size);
    return status == StatusOk ? addends.ZeroOld(data, size) : status;
}

Status RecomputedSideData::ZeroNew(uint8_t *data, size_t size) const
{
    Status status = hashes.ZeroNew(data, size);
    if (status == StatusOk)
        status = frameTables.ZeroNew(data, size);
    return status == StatusOk ? addends.ZeroNew(data, size) : status;
}

Status RecomputedSideData::Recompute(uint8_t *data, size_t size) const
{
    // Recomputing runs the kinds in the reverse of the zeroing order.
    Status status = addends.Recompute(data, size);
    if (status == StatusOk)
        status = frameTables.Recompute(data, size);
    return status == StatusOk ? hashes.Recompute(data, size) : status;
}

} // namespace vxpatch
