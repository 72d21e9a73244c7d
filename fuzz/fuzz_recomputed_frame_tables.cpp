// Patches whose frame search tables the applier recomputes, from arbitrary bytes: an unsigned
// varint length and that many bytes of old file, an unsigned varint target checksum, then
// whatever follows the form field of such a patch (the frame table layout, the body's own
// form, the body). The header in front is made to fit the old file, so that every input
// reaches the layout. Whatever the bytes, the applier zeroes and writes only inside the
// files; and a layout it reads is one it writes back as read.
#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/sidedata/frametables.h"
#include "vxpatch/streams/checksum.h"

#include <cstdlib>
#include <cstring>

namespace {

bool SameTables(const vxpatch::RecomputedFrameTables &a, const vxpatch::RecomputedFrameTables &b)
{
    if (a.OldRanges().Size() != b.OldRanges().Size() || a.Tables().Size() != b.Tables().Size())
        return false;
    for (size_t i = 0; i < a.OldRanges().Size(); ++i) {
        if (a.OldRanges()[i].offset != b.OldRanges()[i].offset
            || a.OldRanges()[i].length != b.OldRanges()[i].length)
            return false;
    }
    for (size_t i = 0; i < a.Tables().Size(); ++i) {
        const vxpatch::FrameSearchTable &x = a.Tables()[i], &y = b.Tables()[i];
        if (x.pairs != y.pairs || x.count != y.count || x.base != y.base || x.frames != y.frames
            || x.frameLength != y.frameLength || x.frameAddress != y.frameAddress
            || x.pointerSize != y.pointerSize)
            return false;
    }
    return true;
}

void CheckLayoutWritesBack(const uint8_t *data, size_t size)
{
    vxpatch::ByteSource source;
    source.Init(data, size);
    vxpatch::RecomputedFrameTables read;
    if (read.Read(&source) != vxpatch::StatusOk)
        return;
    vxpatch::ByteSink written;
    vxpatch::RecomputedFrameTables again;
    vxpatch::ByteSource back;
    if (!read.Write(&written))
        std::abort();
    back.Init(written);
    if (again.Read(&back) != vxpatch::StatusOk || !back.IsConsumed() || !SameTables(read, again))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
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
    CheckLayoutWritesBack(input.Position(), input.Remaining());

    vxpatch::ByteSink patch;
    patch.WriteVarint(vxpatch::kEnsembleMagic);
    patch.WriteVarint(vxpatch::kEnsembleVersionFormat2);
    patch.WriteVarint(vxpatch::ComputeChecksum(old, oldSize));
    patch.WriteVarint(target);
    patch.WriteVarint(0);
    patch.WriteVarint(static_cast<uint32_t>(vxpatch::PatchBodyForm::RecomputedFrameTables));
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
