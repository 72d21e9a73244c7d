// Patches whose relative addends the applier recomputes, from arbitrary bytes: an unsigned
// varint length and that many bytes of old file, an unsigned varint target checksum, then
// whatever follows the form field of such a patch (the addend layout, the body's own
// form, the body). The header in front is made to fit the old file, so that every input
// reaches the layout. Whatever the bytes, the applier zeroes and writes only inside the
// files; and a layout it reads is one it writes back as read.
#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/sidedata/relativeaddends.h"
#include "vxpatch/streams/checksum.h"

#include <cstdlib>
#include <cstring>

namespace {

bool SameTables(const vxpatch::GrowableArray<vxpatch::RelativeTable> &a,
                const vxpatch::GrowableArray<vxpatch::RelativeTable> &b)
{
    if (a.Size() != b.Size())
        return false;
    for (size_t i = 0; i < a.Size(); ++i) {
        if (a[i].offset != b[i].offset || a[i].count != b[i].count || a[i].type != b[i].type)
            return false;
    }
    return true;
}

bool SameTables(const vxpatch::RecomputedAddends &a, const vxpatch::RecomputedAddends &b)
{
    if (!SameTables(a.OldTables(), b.OldTables()) || !SameTables(a.Tables(), b.Tables())
        || a.Segments().Size() != b.Segments().Size())
        return false;
    for (size_t i = 0; i < a.Segments().Size(); ++i) {
        const vxpatch::FileSegment &x = a.Segments()[i], &y = b.Segments()[i];
        if (x.address != y.address || x.offset != y.offset || x.size != y.size)
            return false;
    }
    return true;
}

void CheckLayoutWritesBack(const uint8_t *data, size_t size)
{
    vxpatch::ByteSource source;
    source.Init(data, size);
    vxpatch::RecomputedAddends read;
    if (read.Read(&source) != vxpatch::StatusOk)
        return;
    vxpatch::ByteSink written;
    vxpatch::RecomputedAddends again;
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
    patch.WriteVarint(static_cast<uint32_t>(vxpatch::PatchBodyForm::RecomputedAddends));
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
