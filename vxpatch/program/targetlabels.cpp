/*
 * Sorts 64-bit keys by their upper halves with a least-significant-digit radix sort, which
 * NumberTargets uses for widely spread targets. LabelTargets numbers the targets in place and then
 * fills the label map with the distinct addresses in ascending order.
 */
#include "vxpatch/program/targetlabels.h"

#include <cstring>
#include <utility>

namespace vxpatch {

namespace targetnumbers {

namespace {

// Three 11-bit digits, at shifts 32, 43 and 54, cover all 32 high bits. For example, target 5000
// has the digits 904, 2 and 0.
constexpr int kDigitBits = 11;
constexpr size_t kBuckets = size_t{1} << kDigitBits;

} // namespace

// Sorts keys by their high 32 bits, stably: three counting passes, no comparisons. A pass
// whose digit is the same in every key moves nothing and is skipped.
bool SortKeys(GrowableArray<uint64_t> *keys)
{
    const size_t count = keys->Size();
    if (count == 0)
        return true;
    GrowableArray<uint64_t> scratch;
    if (!scratch.GrowTo(count, 0))
        return false;
    uint64_t *from = keys->Data();
    uint64_t *to = scratch.Data();
    for (int shift = 32; shift < 64; shift += kDigitBits) {
        size_t start[kBuckets] = {};
        for (size_t i = 0; i < count; ++i)
            ++start[(from[i] >> shift) & (kBuckets - 1)];
        // If the first key's bucket holds every key, all keys share this digit and the pass would
        // only copy them.
        if (start[(from[0] >> shift) & (kBuckets - 1)] == count)
            continue;
        size_t total = 0;
        // Turns the per-bucket counts into the position where each bucket starts in the output.
        for (size_t &bucket : start) {
            const size_t size = bucket;
            bucket = total;
            total += size;
        }
        // Scattering keys in ascending i keeps keys with equal digits in their earlier order,
        // which is what makes the passes stable.
        for (size_t i = 0; i < count; ++i)
            to[start[(from[i] >> shift) & (kBuckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    // After an odd number of passes that moved keys, the sorted keys sit in scratch.
    if (from != keys->Data())
        std::memcpy(keys->Data(), from, count * sizeof(uint64_t));
    return true;
}

} // namespace targetnumbers

bool LabelTargets(GrowableArray<uint32_t> *targets, LabelMap *labels)
{
    GrowableArray<uint32_t> distinct;
    if (!NumberTargets(targets->Size(), [targets](size_t i) -> uint32_t & { return (*targets)[i]; },
                       &distinct))
        return false;
    // An empty distinct list only comes from zero targets, so the map is left unfilled.
    return distinct.Empty() || labels->FillInOrder(distinct.Data(), distinct.Size());
}

} // namespace vxpatch
