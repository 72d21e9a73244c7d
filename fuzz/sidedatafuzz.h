// Patches whose side data the applier recomputes, from arbitrary bytes: an unsigned varint
// length and that many bytes of old file, an unsigned varint target checksum, then whatever
// follows the form field of such a patch (the kind's layout, the body's own form, the body).
// The header in front is made to fit the old file, so that every input reaches the layout.
// Whatever the bytes, the applier zeroes and writes only inside the files, and a result it
// accepts has the target checksum; a layout it reads is one it writes back as read. Shared by
// the target of each kind, which gives only the kind and how two of its tables compare.
#pragma once

#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/sidedata/recomputedtables.h"
#include "vxpatch/streams/checksum.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vxfuzz {

template <class T, class SameItem>
bool SameList(const vxpatch::GrowableArray<T> &a, const vxpatch::GrowableArray<T> &b,
              SameItem same)
{
    if (a.Size() != b.Size())
        return false;
    for (size_t i = 0; i < a.Size(); ++i) {
        if (!same(a[i], b[i]))
            return false;
    }
    return true;
}

inline bool SameRange(const vxpatch::ZeroedRange &a, const vxpatch::ZeroedRange &b)
{
    return a.offset == b.offset && a.length == b.length;
}

// `same(a, b)` tells whether two layouts of the kind hold the same.
template <class SideData, class Same>
void CheckLayoutWritesBack(const uint8_t *data, size_t size, Same same)
{
    vxpatch::ByteSource source;
    source.Init(data, size);
    SideData read;
    if (read.Read(&source) != vxpatch::StatusOk)
        return;
    vxpatch::ByteSink written;
    SideData again;
    vxpatch::ByteSource back;
    if (!read.Write(&written))
        std::abort();
    back.Init(written);
    if (again.Read(&back) != vxpatch::StatusOk || !back.IsConsumed() || !same(read, again))
        std::abort();
}

template <class SideData, class Same>
int FuzzSideData(const uint8_t *data, size_t size, vxpatch::PatchBodyForm form, Same same)
{
    vxpatch::ByteSource input;
    input.Init(data, size);
    uint32_t oldSize = 0, target = 0;
    if (!input.ReadVarint(&oldSize) || oldSize > input.Remaining())
        return 0;
    const uint8_t *old = input.Position();
    input.Skip(oldSize);
    if (!input.ReadVarint(&target))
        return 0;
    CheckLayoutWritesBack<SideData>(input.Position(), input.Remaining(), same);

    vxpatch::ByteSink patch;
    patch.WriteVarint(vxpatch::kEnsembleMagic);
    patch.WriteVarint(vxpatch::kEnsembleVersionFormat2);
    patch.WriteVarint(vxpatch::ComputeChecksum(old, oldSize));
    patch.WriteVarint(target);
    patch.WriteVarint(0);
    patch.WriteVarint(static_cast<uint32_t>(form));
    patch.WriteBytes(input.Position(), input.Remaining());
    vxpatch::ByteSource oldSource, patchSource;
    oldSource.Init(old, oldSize);
    patchSource.Init(patch);
    vxpatch::ByteSink result;
    if (vxpatch::ApplyEnsemblePatchStreams(&oldSource, &patchSource, &result) == vxpatch::StatusOk
        && vxpatch::ComputeChecksum(result.Data(), result.Size()) != target)
        std::abort();
    return 0;
}

// For the kinds that are zeroed old ranges and a list of tables (recomputedtables.h).
template <class Kind, class SameTable>
int FuzzRecomputedTables(const uint8_t *data, size_t size, vxpatch::PatchBodyForm form,
                         SameTable sameTable)
{
    using Tables = vxpatch::RecomputedTables<Kind>;
    return FuzzSideData<Tables>(data, size, form, [&](const Tables &a, const Tables &b) {
        return SameList(a.OldRanges(), b.OldRanges(), SameRange)
               && SameList(a.Tables(), b.Tables(), sameTable);
    });
}

} // namespace vxfuzz
