/*
 * Makes patches whose side data, code-signature page hashes or frame search tables, the applier
 * recomputes. Each public maker plans the side data from both files and hands it to MakeWith,
 * which zeroes that data in copies of both files and runs the inner maker between the copies.
 * Rewrap then replaces the inner patch's header with one that names the real files and carries the
 * side data. The result is applied once to the real old file, and on any failure the sink is
 * truncated to empty.
 */
#include "vxpatch/ensemble/make/hashedpatchmaker.h"

#include "vxpatch/ensemble/ensembleapplier.h"
#include "vxpatch/sidedata/make/codesignatures.h"
#include "vxpatch/sidedata/make/elfframetables.h"
#include "vxpatch/streams/checksum.h"

namespace vxpatch {

namespace {

// The files a patch is made between and how.
struct Inputs {
    const uint8_t *oldData;
    size_t oldSize;
    const uint8_t *newData;
    size_t newSize;
    MakeProgress *progress;
    MakeReport *report;
    // Held by reference, so an Inputs must not outlive the call that builds it.
    const MakeOptions &options;
    PatchMaker inner;
};

// The patch between the zeroed files, made to name the real ones and to recompute `side`.
template <class SideData>
Status Rewrap(const SideData &side, PatchBodyForm prefix, const ByteSink &inner,
              const Inputs &in, ByteSink *patch)
{
    ByteSource body;
    body.Init(inner);
    EnsembleApplier fields;
    // The inner patch was made between zeroed files, so a header that already carries page hashes
    // or frame tables is refused rather than nested.
    if (fields.ReadHeader(&body) != StatusOk || !fields.Hashes().Empty()
        || !fields.FrameTables().Empty())
        return StatusGeneralError;
    // The checksums are taken over the real files, not the zeroed copies, so the applier checks
    // the files it is actually given. The prefix form and side data come before the inner body
    // form, and the inner body bytes are copied unchanged after its header.
    const bool written =
        patch->WriteVarint(kEnsembleMagic) && patch->WriteVarint(EnsembleVersionOf(in.options.format))
        && patch->WriteVarint(ComputeChecksum(in.oldData, in.oldSize))
        && patch->WriteVarint(ComputeChecksum(in.newData, in.newSize))
        && patch->WriteVarint(fields.FinalSizePrediction())
        && patch->WriteVarint(static_cast<uint32_t>(prefix)) && side.Write(patch)
        && patch->WriteVarint(static_cast<uint32_t>(fields.BodyForm()))
        && patch->WriteBytes(body.Position(), body.Remaining());
    return written ? StatusOk : StatusGeneralError;
}

// StatusOk with `patch` left empty when `side` is empty or cannot be written (overlapping
// tables, in a damaged file): its bytes are then left as data.
template <class SideData>
Status MakeWith(const SideData &side, PatchBodyForm prefix, const Inputs &in, ByteSink *patch)
{
    ByteSink layout;
    // Writing the side data to a throwaway sink first shows it can be written at all, before the
    // costly inner make is run.
    if (side.Tables().Empty() || !side.Write(&layout))
        return StatusOk;
    ByteSink zeroedOld, zeroedNew, made;
    if (side.ZeroOld(in.oldData, in.oldSize, &zeroedOld) != StatusOk
        || !zeroedNew.WriteBytes(in.newData, in.newSize)
        || side.ZeroSlots(zeroedNew.MutableData(), in.newSize) != StatusOk)
        return StatusGeneralError;
    Status status = in.inner(zeroedOld.Data(), in.oldSize, zeroedNew.Data(), in.newSize, &made,
                             in.progress, in.report, in.options);
    // The zeroed copies are not needed past the inner make, and verification works on the real
    // files.
    zeroedOld.Release();
    zeroedNew.Release();
    if (status == StatusOk)
        status = Rewrap(side, prefix, made, in, patch);
    if (status == StatusOk) {
        if (in.progress)
            in.progress->Report("verify");
        // Verifying against the real files checks that recomputing the side data restores the
        // zeroed bytes exactly.
        status = VerifyEnsemblePatch(in.oldData, in.oldSize, in.newData, in.newSize, *patch);
    }
    if (status != StatusOk)
        patch->Truncate(0);
    return status;
}

} // namespace

Status MakePatchWithRecomputedHashes(const uint8_t *oldData, size_t oldSize,
                                     const uint8_t *newData, size_t newSize, ByteSink *patch,
                                     MakeProgress *progress, MakeReport *report,
                                     const MakeOptions &options, PatchMaker inner)
{
    RecomputedHashes hashes;
    if (!PlanRecomputedHashes(oldData, oldSize, newData, newSize, &hashes))
        return StatusGeneralError;
    const Inputs in{oldData, oldSize, newData, newSize, progress, report, options, inner};
    const Status status = MakeWith(hashes, PatchBodyForm::RecomputedHashes, in, patch);
    // An empty sink with StatusOk means the form does not apply here, and the report's recomputed
    // counts are then left untouched.
    if (status != StatusOk || patch->Size() == 0)
        return status;
    report->recomputedTables = hashes.Tables().Size();
    for (const PageHashTable &table : hashes.Tables())
        report->recomputedSlotBytes += PageHashSlotBytes(table);
    return StatusOk;
}

Status MakePatchWithRecomputedFrameTables(const uint8_t *oldData, size_t oldSize,
                                          const uint8_t *newData, size_t newSize,
                                          ByteSink *patch, MakeProgress *progress,
                                          MakeReport *report, const MakeOptions &options,
                                          PatchMaker inner)
{
    RecomputedFrameTables tables;
    if (!PlanRecomputedFrameTables(oldData, oldSize, newData, newSize, &tables))
        return StatusGeneralError;
    const Inputs in{oldData, oldSize, newData, newSize, progress, report, options, inner};
    const Status status = MakeWith(tables, PatchBodyForm::RecomputedFrameTables, in, patch);
    if (status != StatusOk || patch->Size() == 0)
        return status;
    // The same reporting as for page hashes: counts are filled in only once the frame-table form
    // has actually been made and verified.
    report->recomputedFrameTables = tables.Tables().Size();
    for (const FrameSearchTable &table : tables.Tables())
        report->recomputedFrameTableBytes += FrameSearchTableBytes(table);
    return StatusOk;
}

} // namespace vxpatch
