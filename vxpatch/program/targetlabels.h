// Labels for the targets of references that a reader has found before it emits them. One
// numbering of all targets puts the labels in address order and gives every reference the
// number of its label, so that emitting the references looks nothing up: on an image with
// millions of references, a hash lookup per reference is a cache miss per reference.
//
// Targets that lie close together, as an image's do, are numbered through a bit per address
// instead of sorted: sorting millions of them took a buffer four times their size.
#pragma once

#include "vxpatch/program/labelmap.h"
#include "vxpatch/program/rankedbits.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Fills the empty `labels` with one label per distinct value of `targets`, in address
// order, and replaces each target by the number of its label. False when memory runs out.
bool LabelTargets(GrowableArray<uint32_t> *targets, LabelMap *labels);

namespace targetnumbers {

// At most this many address bits per target are spent on a bit set; wider spread targets
// are sorted.
constexpr uint64_t kBitsPerTarget = 64;

bool SortKeys(GrowableArray<uint64_t> *keys);

} // namespace targetnumbers

// Replaces each of `count` targets, reached as `at(i)` (a uint32_t reference), by the
// position of its value among the distinct values in ascending order, and leaves those
// values in `distinct`. False when memory runs out, with the targets possibly half replaced.
template <typename At>
bool NumberTargets(size_t count, At at, GrowableArray<uint32_t> *distinct)
{
    distinct->Clear();
    if (count == 0)
        return true;
    if (count > UINT32_MAX)
        return false;
    uint32_t low = UINT32_MAX, high = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t target = at(i);
        low = target < low ? target : low;
        high = target > high ? target : high;
    }
    const uint64_t span = uint64_t{high} - low + 1;
    if (span <= targetnumbers::kBitsPerTarget * count) {
        RankedBits present;
        if (!present.Init(static_cast<size_t>(span)))
            return false;
        for (size_t i = 0; i < count; ++i)
            present.Set(at(i) - low);
        present.Count();
        if (!distinct->Reserve(present.Members()))
            return false;
        present.ForEach([&](size_t n) { distinct->Push(low + static_cast<uint32_t>(n)); });
        for (size_t i = 0; i < count; ++i)
            at(i) = present.Rank(at(i) - low);
        return true;
    }
    GrowableArray<uint64_t> keys;
    if (!keys.Reserve(count))
        return false;
    for (size_t i = 0; i < count; ++i)
        keys.Push(uint64_t{at(i)} << 32 | i);
    if (!targetnumbers::SortKeys(&keys))
        return false;
    for (size_t i = 0; i < count; ++i) {
        const auto target = static_cast<uint32_t>(keys[i] >> 32);
        if ((i == 0 || target != distinct->Back()) && !distinct->Push(target))
            return false;
        at(static_cast<uint32_t>(keys[i])) = static_cast<uint32_t>(distinct->Size() - 1);
    }
    return true;
}

} // namespace vxpatch
