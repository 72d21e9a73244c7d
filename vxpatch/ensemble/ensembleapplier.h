// One application of an ensemble patch, step by step. The applier owns everything the
// application allocates (patchers, decoded body, corrected sets) so that every path out of
// it, success or failure, releases the lot when the applier dies.
#pragma once

#include "vxpatch/base/patchformat.h"
#include "vxpatch/base/status.h"
#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/ensemble/transformationpatcher.h"
#include "vxpatch/sidedata/sidedata.h"
#include "vxpatch/streams/growablearray.h"
#include "vxpatch/streams/mappedfile.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

class EnsembleApplier {
public:
    // Reads patches of formats up to `newest`.
    explicit EnsembleApplier(PatchFormat newest = kNewestFormat) : m_Newest(newest) {}
    ~EnsembleApplier();
    EnsembleApplier(const EnsembleApplier &) = delete;
    EnsembleApplier &operator=(const EnsembleApplier &) = delete;

    // Magic, version, the three header fields and, from format 2 on, the body's form with the
    // side data that may come before it; leaves `patch` at the body.
    Status ReadHeader(ByteSource *patch);
    Status Apply(ByteSource *oldSource, ByteSource *patch, ByteSink *result);
    // The mapping that the old source views. Its pages are dropped whenever a step is done
    // reading it (the checksum, each element, the copy into the basic elements): they come
    // back from the file when read again, and the steps in between do not carry them.
    void SetOldFile(const MappedFile *oldFile) { m_OldFile = oldFile; }

    uint32_t SourceChecksum() const { return m_SourceChecksum; }
    uint32_t TargetChecksum() const { return m_TargetChecksum; }
    uint32_t FinalSizePrediction() const { return m_FinalSizePrediction; }
    PatchFormat Format() const { return m_Format; }
    PatchBodyForm BodyForm() const { return m_BodyForm; }
    // The side data recomputed after the body has made the new file; empty when none is.
    const RecomputedSideData &SideData() const { return m_SideData; }
    const RecomputedHashes &Hashes() const { return m_SideData.hashes; }
    const RecomputedFrameTables &FrameTables() const { return m_SideData.frameTables; }
    const RecomputedAddends &Addends() const { return m_SideData.addends; }

private:
    void DropOldPages() const;
    Status ReadBodyForm(ByteSource *patch);
    Status ReadPrefix(uint32_t form, ByteSource *patch);
    Status ZeroOldSideData();
    Status RecomputeSideData(ByteSink *result) const;
    Status ApplyBody(ByteSource *patch, ByteSink *result);
    Status ApplyElements(ByteSource *patch, ByteSink *result);
    Status ReadBody(ByteSource *patch);
    Status ReadTransformationList();
    Status CorrectParameters();
    Status TransformElements(ByteSinkSet *transformedElements);
    Status SetBodyAside();
    Status TakeBodyBack();
    Status CorrectElements(ByteSinkSet *transformedElements);
    Status KeepOnlyFinalCorrection();
    Status ReleaseZeroedOld();
    Status WriteBodyOld(ByteSink *basicElements) const;
    Status ReformElements(ByteSink *basicElements);
    Status FinalCorrection(const ByteSink &basicElements, ByteSink *result);
    Status CorrectSet(ByteSinkSet *set, ByteSource *diff, ByteSink *storage,
                      ByteSourceSet *corrected);
    size_t ReformReservation() const;

    const PatchFormat m_Newest;
    PatchFormat m_Format = PatchFormat::One;
    PatchBodyForm m_BodyForm = PatchBodyForm::Elements;
    RecomputedSideData m_SideData;
    ByteSink m_ZeroedOld; // the old file as the body reads it, when side data is recomputed
    uint32_t m_SourceChecksum = 0;
    uint32_t m_TargetChecksum = 0;
    uint32_t m_FinalSizePrediction = 0;
    const uint8_t *m_OldFileBytes = nullptr; // the old source as given
    const uint8_t *m_Base = nullptr;          // the old file as the body reads it
    size_t m_BaseLength = 0;
    const MappedFile *m_OldFile = nullptr;
    GrowableArray<TransformationPatcher *> m_Patchers;
    const uint8_t *m_BodyBlock = nullptr; // the body's LZMA2 block in the patch
    size_t m_BodyBlockLength = 0;
    ByteSink m_Body;
    bool m_BodySetAside = false;
    size_t m_BodySize = 0;
    uint32_t m_BodyChecksum = 0;
    ByteSourceSet m_BodySet;
    ByteSink m_CorrectedParametersStorage;
    ByteSourceSet m_CorrectedParameters;
    ByteSink m_CorrectedElementsStorage;
    ByteSourceSet m_CorrectedElements;
};

} // namespace vxpatch
