/*
 * Makes a patch whose side data the applier recomputes by wrapping another maker. Each kind is
 * planned for both files and, when it can be written, gets a prefix holding its form and layout.
 * The inner maker then runs on copies of both files with that side data zeroed. Its patch is
 * rewritten with the real files' checksums and the prefixes spliced in ahead of its body, then
 * verified against the real files before the report is filled.
 */
#include "vxpatch/ensemble/make/sidedatapatchmaker.h"

#include "vxpatch/ensemble/ensembleapplier.h"
#include "vxpatch/sidedata/make/codesignatures.h"
#include "vxpatch/sidedata/make/elfframetables.h"
#include "vxpatch/sidedata/make/elfrelativeaddends.h"
#include "vxpatch/sidedata/sidedata.h"
#include "vxpatch/streams/checksum.h"

namespace vxpatch {

namespace {

// The layout of one kind, behind its form, when it has tables and can be written; the kind is
// emptied otherwise, so that its bytes stay data in both files.
template <class SideData>
bool WritePrefix(PatchBodyForm form, SideData *side, ByteSink *prefixes)
{
    // A kind with no tables, or whose layout fails to write, is reset instead of failing the plan,
    // so it adds no prefix and counts as empty.
    ByteSink layout;
    if (side->Tables().Empty() || !side->Write(&layout)) {
        *side = SideData();
        return true;
    }
    return prefixes->WriteVarint(static_cast<uint32_t>(form))
           && prefixes->WriteBytes(layout.Data(), layout.Size());
}

bool Plan(const uint8_t *oldData, size_t oldSize, const uint8_t *newData, size_t newSize,
          RecomputedSideData *side, ByteSink *prefixes)
{
    // All three kinds are planned before any prefix is written; the prefixes then follow in the
    // fixed order hashes, frame tables, addends, each led by its body-form varint.
    return PlanRecomputedHashes(oldData, oldSize, newData, newSize, &side->hashes)
           && PlanRecomputedFrameTables(oldData, oldSize, newData, newSize, &side->frameTables)
           && PlanRecomputedAddends(oldData, oldSize, newData, newSize, &side->addends)
           && WritePrefix(PatchBodyForm::RecomputedHashes, &side->hashes, prefixes)
           && WritePrefix(PatchBodyForm::RecomputedFrameTables, &side->frameTables, prefixes)
           && WritePrefix(PatchBodyForm::RecomputedAddends, &side->addends, prefixes);
}

// The patch between the zeroed files, made to name the real ones and to recompute the side
// data its prefixes describe.
Status Rewrap(const ByteSink &prefixes, const ByteSink &inner, PatchFormat format,
              const uint8_t *oldData, size_t oldSize, const uint8_t *newData, size_t newSize,
              ByteSink *patch)
{
    ByteSource body;
    body.Init(inner);
    EnsembleApplier fields;
    // The inner patch must parse as an ensemble header with no side data of its own, because only
    // this wrapper's prefixes reach the rewritten patch and an inner prefix would be dropped.
    if (fields.ReadHeader(&body) != StatusOk || !fields.SideData().Empty())
        return StatusGeneralError;
    // Checksums come from the real files, not the zeroed copies, while the size prediction and
    // body form come from the inner patch; the inner body after its header is copied unchanged.
    const bool written =
        patch->WriteVarint(kEnsembleMagic) && patch->WriteVarint(EnsembleVersionOf(format))
        && patch->WriteVarint(ComputeChecksum(oldData, oldSize))
        && patch->WriteVarint(ComputeChecksum(newData, newSize))
        && patch->WriteVarint(fields.FinalSizePrediction())
        && patch->WriteBytes(prefixes.Data(), prefixes.Size())
        && patch->WriteVarint(static_cast<uint32_t>(fields.BodyForm()))
        && patch->WriteBytes(body.Position(), body.Remaining());
    return written ? StatusOk : StatusGeneralError;
}

void Report(const RecomputedSideData &side, const uint8_t *newData, MakeReport *report)
{
    // Table counts overwrite the report's fields, while the byte totals are added to what it
    // already holds.
    report->recomputedTables = side.hashes.Tables().Size();
    for (const PageHashTable &table : side.hashes.Tables())
        report->recomputedSlotBytes += PageHashSlotBytes(table);
    report->recomputedFrameTables = side.frameTables.Tables().Size();
    for (const FrameSearchTable &table : side.frameTables.Tables())
        report->recomputedFrameTableBytes += FrameSearchTableBytes(table);
    report->recomputedAddendTables = side.addends.Tables().Size();
    report->recomputedAddends = RelativeEntries(side.addends.Tables(), newData);
}

} // namespace

Status MakePatchWithRecomputedSideData(const uint8_t *oldData, size_t oldSize,
                                       const uint8_t *newData, size_t newSize, ByteSink *patch,
                                       MakeProgress *progress, MakeReport *report,
                                       const MakeOptions &options, PatchMaker inner)
{
    RecomputedSideData side;
    ByteSink prefixes;
    if (!Plan(oldData, oldSize, newData, newSize, &side, &prefixes))
        return StatusGeneralError;
    // Nothing writable was planned, so the caller gets StatusOk with an empty patch and an
    // untouched report.
    if (side.Empty())
        return StatusOk;
    ByteSink zeroedOld, zeroedNew, made;
    if (!zeroedOld.WriteBytes(oldData, oldSize) || !zeroedNew.WriteBytes(newData, newSize))
        return StatusGeneralError;
    Status status = side.ZeroOld(zeroedOld.MutableData(), oldSize);
    if (status == StatusOk)
        status = side.ZeroNew(zeroedNew.MutableData(), newSize);
    if (status != StatusOk)
        return StatusGeneralError;
    status = inner(zeroedOld.Data(), oldSize, zeroedNew.Data(), newSize, &made, progress, report,
                   options);
    zeroedOld.Release();
    zeroedNew.Release();
    if (status == StatusOk)
        status = Rewrap(prefixes, made, options.format, oldData, oldSize, newData, newSize, patch);
    if (status == StatusOk) {
        if (progress)
            progress->Report("verify");
        status = VerifyEnsemblePatch(oldData, oldSize, newData, newSize, *patch);
    }
    // Any failure, verification included, leaves the sink empty, so a patch that was not verified
    // is never handed on.
    if (status != StatusOk) {
        patch->Truncate(0);
        return status;
    }
    Report(side, newData, report);
    return StatusOk;
}

} // namespace vxpatch
