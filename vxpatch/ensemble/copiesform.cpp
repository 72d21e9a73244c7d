#include "vxpatch/ensemble/copiesform.h"

#include "vxpatch/streams/lzma2block.h"

#include <algorithm>

namespace vxpatch {

namespace {

// Reads one record and appends what it gives; `position` is the old position.
Status ApplyRecord(const uint8_t *oldData, size_t oldSize, size_t newSize, ByteSource *records,
                   int64_t *position, ByteSink *result)
{
    uint32_t copy = 0, literal = 0;
    int32_t seek = 0;
    if (!records->ReadVarint(&copy))
        return StatusStreamError;
    if (copy != 0 && (*position < 0 || static_cast<uint64_t>(*position) + copy > oldSize))
        return StatusBadBase;
    if (copy > newSize - result->Size())
        return StatusGeneralError;
    // A record that copies nothing may leave the position anywhere, even outside the old
    // file, so no pointer is formed from it.
    if (copy != 0 && !result->WriteBytes(oldData + *position, copy))
        return StatusStreamError;
    *position += copy;
    if (!records->ReadVarint(&literal))
        return StatusStreamError;
    if (literal > newSize - result->Size())
        return StatusGeneralError;
    const uint8_t *bytes = records->Position();
    if (!records->Skip(literal) || !result->WriteBytes(bytes, literal)
        || !records->ReadSignedVarint(&seek))
        return StatusStreamError;
    *position += seek;
    return StatusOk;
}

Status ApplyRecords(const uint8_t *oldData, size_t oldSize, ByteSource *records,
                    ByteSink *result)
{
    uint32_t newSize = 0;
    if (!records->ReadVarint(&newSize))
        return StatusStreamError;
    // The size is the patch's claim: the reservation trusts it only as far as the records
    // could copy, and the sink grows on its own beyond that.
    if (!result->Reserve(std::min<uint64_t>(newSize, uint64_t(oldSize) + records->Remaining())))
        return StatusStreamError;
    int64_t position = 0;
    while (result->Size() < newSize) {
        const Status status = ApplyRecord(oldData, oldSize, newSize, records, &position, result);
        if (status != StatusOk)
            return status;
    }
    return records->IsConsumed() ? StatusOk : StatusStreamNotConsumed;
}

} // namespace

Status ApplyCopiesForm(const uint8_t *oldData, size_t oldSize, ByteSource *body,
                       ByteSink *result)
{
    uint8_t method = 0;
    if (!body->ReadBytes(&method, 1))
        return StatusStreamError;
    if (method == CopiesStored)
        return ApplyRecords(oldData, oldSize, body, result);
    if (method != CopiesCompressed)
        return StatusStreamError;
    ByteSink decoded;
    if (!ReadLzma2Block(body, &decoded))
        return StatusStreamError;
    if (!body->IsConsumed())
        return StatusStreamNotConsumed;
    ByteSource records;
    records.Init(decoded);
    return ApplyRecords(oldData, oldSize, &records, result);
}

} // namespace vxpatch
