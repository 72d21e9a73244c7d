#include "vxpatch/ensemble/make/hashedpatchmaker.h"

#include "vxpatch/ensemble/ensembleapplier.h"
#include "vxpatch/sidedata/make/codesignatures.h"
#include "vxpatch/streams/checksum.h"

namespace vxpatch {

namespace {

// The patch between the zeroed files, made to name the real ones and to recompute `hashes`.
Status Rewrap(const RecomputedHashes &hashes, const ByteSink &inner, PatchFormat format,
              const uint8_t *oldData, size_t oldSize, const uint8_t *newData, size_t newSize,
              ByteSink *patch)
{
    ByteSource body;
    body.Init(inner);
    EnsembleApplier fields;
    if (fields.ReadHeader(&body) != StatusOk || !fields.Hashes().Empty())
        return StatusGeneralError;
    const bool written =
        patch->WriteVarint(kEnsembleMagic) && patch->WriteVarint(EnsembleVersionOf(format))
        && patch->WriteVarint(ComputeChecksum(oldData, oldSize))
        && patch->WriteVarint(ComputeChecksum(newData, newSize))
        && patch->WriteVarint(fields.FinalSizePrediction())
        && patch->WriteVarint(static_cast<uint32_t>(PatchBodyForm::RecomputedHashes))
        && hashes.Write(patch) && patch->WriteVarint(static_cast<uint32_t>(fields.BodyForm()))
        && patch->WriteBytes(body.Position(), body.Remaining());
    return written ? StatusOk : StatusGeneralError;
}

} // namespace

Status MakePatchWithRecomputedHashes(const uint8_t *oldData, size_t oldSize,
                                     const uint8_t *newData, size_t newSize, ByteSink *patch,
                                     MakeProgress *progress, MakeReport *report,
                                     const MakeOptions &options, PatchMaker inner)
{
    RecomputedHashes hashes;
    ByteSink layout;
    if (!PlanRecomputedHashes(oldData, oldSize, newData, newSize, &hashes))
        return StatusGeneralError;
    // Tables that Write refuses (overlapping ones, in a damaged file) are left as data.
    if (hashes.Tables().Empty() || !hashes.Write(&layout))
        return StatusOk;
    ByteSink zeroedOld, zeroedNew, made;
    if (hashes.ZeroOld(oldData, oldSize, &zeroedOld) != StatusOk
        || !zeroedNew.WriteBytes(newData, newSize)
        || hashes.ZeroSlots(zeroedNew.MutableData(), newSize) != StatusOk)
        return StatusGeneralError;
    Status status = inner(zeroedOld.Data(), oldSize, zeroedNew.Data(), newSize, &made, progress,
                          report, options);
    zeroedOld.Release();
    zeroedNew.Release();
    if (status == StatusOk)
        status = Rewrap(hashes, made, options.format, oldData, oldSize, newData, newSize, patch);
    if (status == StatusOk) {
        if (progress)
            progress->Report("verify");
        status = VerifyEnsemblePatch(oldData, oldSize, newData, newSize, *patch);
    }
    if (status != StatusOk) {
        patch->Truncate(0);
        return status;
    }
    report->recomputedTables = hashes.Tables().Size();
    for (const PageHashTable &table : hashes.Tables())
        report->recomputedSlotBytes += PageHashSlotBytes(table);
    return StatusOk;
}

} // namespace vxpatch
