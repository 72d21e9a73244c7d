#include "vxpatch/program/targetlabels.h"

#include <cstring>
#include <utility>

namespace vxpatch {

namespace {

constexpr int kDigitBits = 11;
constexpr size_t kBuckets = size_t{1} << kDigitBits;

// Sorts keys by their high 32 bits, stably: three counting passes, no comparisons. A pass
// whose digit is the same in every key moves nothing and is skipped.
bool SortByHigh32(GrowableArray<uint64_t> *keys)
{
    const size_t count = keys->Size();
    GrowableArray<uint64_t> scratch;
    if (!scratch.GrowTo(count, 0))
        return false;
    uint64_t *from = keys->Data();
    uint64_t *to = scratch.Data();
    for (int shift = 32; shift < 64; shift += kDigitBits) {
        size_t start[kBuckets] = {};
        for (size_t i = 0; i < count; ++i)
            ++start[(from[i] >> shift) & (kBuckets - 1)];
        if (start[(from[0] >> shift) & (kBuckets - 1)] == count)
            continue;
        size_t total = 0;
        for (size_t &bucket : start) {
            const size_t size = bucket;
            bucket = total;
            total += size;
        }
        for (size_t i = 0; i < count; ++i)
            to[start[(from[i] >> shift) & (kBuckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys->Data())
        std::memcpy(keys->Data(), from, count * sizeof(uint64_t));
    return true;
}

} // namespace

bool LabelTargets(GrowableArray<uint32_t> *targets, LabelMap *labels)
{
    const size_t count = targets->Size();
    if (count == 0)
        return true;
    if (count > UINT32_MAX)
        return false;
    GrowableArray<uint64_t> keys;
    if (!keys.Reserve(count))
        return false;
    for (size_t i = 0; i < count; ++i)
        keys.Push(uint64_t{(*targets)[i]} << 32 | i);
    if (!SortByHigh32(&keys))
        return false;
    GrowableArray<uint32_t> distinct;
    uint32_t number = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto target = static_cast<uint32_t>(keys[i] >> 32);
        if (i == 0 || target != distinct.Back()) {
            if (!distinct.Push(target))
                return false;
            number = static_cast<uint32_t>(distinct.Size() - 1);
        }
        (*targets)[static_cast<uint32_t>(keys[i])] = number;
    }
    keys.Clear();
    return labels->FillInOrder(distinct.Data(), distinct.Size());
}

} // namespace vxpatch
