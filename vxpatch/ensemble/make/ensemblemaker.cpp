#include "vxpatch/ensemble/make/ensemblemaker.h"

#include "vxpatch/base/enginelog.h"
#include "vxpatch/binarydiff/make/binarydiffmaker.h"
#include "vxpatch/disassemblers/detection.h"
#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/ensemble/make/copiesformmaker.h"
#include "vxpatch/ensemble/make/ensembleelements.h"
#include "vxpatch/ensemble/make/elementreadings.h"
#include "vxpatch/ensemble/make/ensemblefinaldiff.h"
#include "vxpatch/ensemble/make/sidedatapatchmaker.h"
#include "vxpatch/ensemble/make/programslices.h"
#include "vxpatch/program/assembleprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/encodeprogram.h"
#include "vxpatch/program/make/labelalignment.h"
#include "vxpatch/streams/checksum.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

namespace vxpatch {

namespace {

constexpr size_t kBodyStreams = 4;
// A slice is dense in references when it holds at least one per this many bytes, and
// practically free of them below one per the spacing.
constexpr size_t kDenseReferences = 100;
constexpr size_t kChanceReferenceSpacing = 64 * 1024;
// Up to this size a new file is also tried with whole elements.
constexpr size_t kSmallFile = 1 << 20;
// Bodies up to this size are ranked by their real compressed size; larger ones, by a quick
// pass: weighing every match, a full compression of each form would take small files past
// the time other delta tools need for them.
constexpr size_t kRankExactly = 64 << 10;
// The compression level of the quick pass that ranks larger bodies.
constexpr uint32_t kQuickLevel = 2;
// Quick sizes this close leave the choice to the real compression of both forms.
constexpr size_t kCloseCallPercent = 3;
// The copies form is tried where the best patch so far is at most this large: beyond it the
// files differ in too many places for copies to beat a compressed diff.
constexpr size_t kCopiesTriedBelow = 16 << 10;
// The rewrite form is compressed in full only where a quick pass of it comes within this
// share of the best patch so far; the full compression takes a tenth of that or more off.
constexpr size_t kRewriteQuickPercent = 125;

void Tell(MakeProgress *progress, const char *step)
{
    if (progress)
        progress->Report(step);
}

Status DisassembleTrimmed(const uint8_t *data, const Element &element, PatchFormat format,
                          std::unique_ptr<ParsedProgram> *program)
{
    return DisassembleTrimmedElement(data + element.offset, element.length, format, element.kind,
                                     program);
}

Status EncodeAndStore(std::unique_ptr<ParsedProgram> *program, EncodedProgram *encoded,
                      ByteSinkSet *set)
{
    const Status status = EncodeProgram(**program, encoded);
    program->reset();
    return status != StatusOk ? status : StoreEncodedProgram(*encoded, set);
}

// The element sets and bytes of one pair, kept apart until the whole pair has succeeded.
// `ranges` place the reformed bytes in the new file; their basic offsets count from the
// start of `reformed`.
struct ElementResult {
    ByteSinkSet oldSet;
    ByteSinkSet newSet;
    ByteSink reformed;
    GrowableArray<ReformedRange> ranges;
    bool inexact = false;
};

// Which slices of the new program the element carries; the final diff takes the others
// from the old file. A slice pays its way through the program when it holds references
// densely, as code and pointer tables do. Data with chance references (bytes that happen to
// look like a branch into the image, common in x86 data) is better left to the final diff:
// each build has its own chance references, so the program's literal bytes get holes where
// the builds differ, and the diff of the elements loses its alignment at every one. A slice
// practically free of references goes with the slice before it, so that neither diff is cut
// more often than the sections change character.
bool ChooseSlices(const GrowableArray<ProgramSlice> &slices, PatchForm form,
                  GrowableArray<uint8_t> *keep)
{
    if (!keep->GrowTo(slices.Size(), 1))
        return false;
    bool previousKept = true;
    for (size_t i = 0; form == PatchForm::SparseLeftOut && i < slices.Size(); ++i) {
        const ProgramSlice &slice = slices[i];
        const bool dense = slice.references * kDenseReferences >= slice.outputLength;
        const bool clean = slice.references * kChanceReferenceSpacing < slice.outputLength;
        (*keep)[i] = dense || (clean && previousKept);
        previousKept = (*keep)[i] || slice.fixed;
    }
    return true;
}

// The new file's ranges that the kept slices assemble to (`reformedSize` bytes), adjacent
// ones merged. The slices behind a relocation marker run to the end: their bytes include the
// generated tables.
bool KeptRanges(const GrowableArray<ProgramSlice> &slices, const GrowableArray<uint8_t> &keep,
                size_t elementOffset, size_t reformedSize, GrowableArray<ReformedRange> *ranges)
{
    size_t basic = 0;
    for (size_t i = 0; i < slices.Size() && basic < reformedSize; ++i) {
        const ProgramSlice &slice = slices[i];
        if (!(slice.fixed || keep[i]))
            continue;
        const size_t length = slice.behindMarker ? reformedSize - basic
                                          : std::min(slice.outputLength, reformedSize - basic);
        const size_t newOffset = elementOffset + slice.outputOffset;
        if (!ranges->Empty()
            && ranges->Back().newOffset + ranges->Back().length == newOffset)
            ranges->Back().length += length;
        else if (!ranges->Push(ReformedRange{newOffset, basic, length}))
            return false;
        basic += length;
    }
    return true;
}

// The chosen slices of the new program, assembled, with the new file's ranges they give.
Status ChooseProgram(const EncodedProgram &full, size_t elementOffset, PatchForm form,
                     PatchFormat format, EncodedProgram *kept, ByteSink *reformed,
                     GrowableArray<ReformedRange> *ranges)
{
    GrowableArray<ProgramSlice> slices;
    GrowableArray<uint8_t> keep;
    if (!SliceProgram(full, &slices) || !ChooseSlices(slices, form, &keep)
        || !KeepSlices(full, slices, keep, kept))
        return StatusGeneralError;
    const Status status = AssembleProgram(*kept, format, reformed);
    if (status != StatusOk)
        return status;
    return KeptRanges(slices, keep, elementOffset, reformed->Size(), ranges) ? StatusOk
                                                                             : StatusGeneralError;
}

// True when the reformed bytes are the new element's bytes of the ranges. A damaged image
// can assemble to more bytes than the element holds, so every range is checked to lie
// inside it before it is compared.
bool ReformsExactly(const ByteSink &reformed, const GrowableArray<ReformedRange> &ranges,
                    const uint8_t *newData, const Element &element)
{
    size_t total = 0;
    for (const ReformedRange &range : ranges) {
        const bool inside = range.newOffset >= element.offset
                            && range.newOffset - element.offset <= element.length
                            && range.length <= element.length - (range.newOffset - element.offset);
        if (!inside || range.basicOffset + range.length > reformed.Size()
            || std::memcmp(reformed.Data() + range.basicOffset, newData + range.newOffset,
                           range.length) != 0)
            return false;
        total += range.length;
    }
    return total == reformed.Size();
}

// An element whose program does not give back its own bytes is kept whole all the same, as
// one range that the final diff matches against what the program did assemble to: its code
// still travels as a program, and the diff mends the few bytes the reader could not express.
Status KeepWholeInexact(const EncodedProgram &full, const Element &element, PatchFormat format,
                        EncodedProgram *kept, ElementResult *result)
{
    result->reformed.Truncate(0);
    result->ranges.Clear();
    GrowableArray<ReformedRange> sliceRanges;
    const Status status = ChooseProgram(full, element.offset, PatchForm::WholeElements, format,
                                        kept, &result->reformed, &sliceRanges);
    if (status != StatusOk)
        return status;
    ReformedRange whole{element.offset, 0, element.length};
    whole.exact = false;
    whole.basicLength = result->reformed.Size();
    result->inexact = true;
    return result->ranges.Push(whole) ? StatusOk : StatusGeneralError;
}

// Stores the part of the new program the patch carries.
Status StoreNewProgram(const EncodedProgram &full, const Element &element, PatchForm form,
                       PatchFormat format, const uint8_t *newData, ElementResult *result)
{
    EncodedProgram kept;
    Status status = ChooseProgram(full, element.offset, form, format, &kept, &result->reformed,
                                  &result->ranges);
    if (status == StatusOk && !ReformsExactly(result->reformed, result->ranges, newData, element))
        status = KeepWholeInexact(full, element, format, &kept, result);
    return status == StatusOk ? StoreEncodedProgram(kept, &result->newSet) : status;
}

Status TransformPair(const uint8_t *oldData, const uint8_t *newData, const ElementPair &pair,
                     PatchForm form, PatchFormat format, ElementResult *result,
                     AlignmentCounts *counts)
{
    std::unique_ptr<ParsedProgram> oldProgram, newProgram;
    Status status = DisassembleTrimmed(oldData, pair.oldElement, format, &oldProgram);
    if (status == StatusOk)
        status = DisassembleTrimmed(newData, pair.newElement, format, &newProgram);
    if (status != StatusOk)
        return status;
    if (!AlignLabels(oldProgram.get(), newProgram.get(), counts))
        return StatusGeneralError;
    EncodedProgram oldEncoded, newEncoded;
    if ((status = EncodeAndStore(&oldProgram, &oldEncoded, &result->oldSet)) != StatusOk
        || (status = EncodeProgram(*newProgram, &newEncoded)) != StatusOk)
        return status;
    newProgram.reset();
    return StoreNewProgram(newEncoded, pair.newElement, form, format, newData, result);
}

// The set a correction produces when the patch has no elements: the applier then reads
// nothing from it, and a set of no streams says so in five bytes instead of fifteen.
bool CombineNoStreams(ByteSink *combined)
{
    ByteSinkSet none;
    return none.SetCount(0) && none.Combine(combined);
}

class Maker {
public:
    Maker(const uint8_t *oldData, size_t oldSize, const uint8_t *newData, size_t newSize,
          PatchFormat format, MakeProgress *progress)
        : m_Old(oldData), m_OldSize(oldSize), m_New(newData), m_NewSize(newSize),
          m_Format(format), m_Progress(progress)
    {
    }
    // Finds the elements of both files and pairs them; `report` receives both lists and a
    // record of every new element.
    Status FindPairs(MakeReport *report);
    // Makes the uncompressed body of a patch in `form` and the size of its basic elements;
    // `report` receives what the form did with the elements.
    Status MakeBody(PatchForm form, ByteSink *body, size_t *finalSize, MakeReport *report);
    // Header and compressed body.
    // `block`, when not empty, is the body already compressed as the patch compresses it.
    Status WritePatch(const ByteSink &body, ByteSink *block, size_t finalSize, ByteSink *patch);
    // Format 2 only: replaces `patch` by the patch of a whole-file form where that is smaller.
    Status TryWholeFileForms(ByteSink *patch, MakeReport *report, GrowableArray<FormResult> *forms);
    // The patch of a whole-file form, or StatusOk with an empty `patch` where the form is not
    // worth making next to a patch of `best` bytes.
    Status MakeWholeFileForm(PatchForm form, size_t best, ByteSink *patch);
    Status Verify(const ByteSink &patch);
    bool HasCandidates() const { return !m_Candidates.Empty(); }
    bool HasSecondReading() const { return vxpatch::HasSecondReading(m_Candidates); }
    // Reads the candidates the second way from here on, and says so in `records`.
    void UseSecondReading(GrowableArray<ElementRecord> *records)
    {
        vxpatch::UseSecondReading(&m_Candidates, records);
    }

private:
    Status TransformElements(PatchForm form, ByteSinkSet *oldSets, ByteSinkSet *newSets,
                             ByteSink *basic, MakeReport *report);
    Status WriteTransformationList(ByteSink *list);
    Status WriteParameterCorrection(ByteSink *out);
    Status WriteElementCorrection(ByteSinkSet *oldSets, ByteSinkSet *newSets, ByteSink *out);
    void WriteHeader(size_t finalSize, ByteSink *patch);

    const uint8_t *m_Old;
    size_t m_OldSize;
    const uint8_t *m_New;
    size_t m_NewSize;
    PatchFormat m_Format;
    MakeProgress *m_Progress;
    GrowableArray<ElementPair> m_Candidates;
    GrowableArray<size_t> m_CandidateRecords; // each candidate's index among the records
    GrowableArray<ElementPair> m_Pairs;
    GrowableArray<ReformedRange> m_Reformed;
};

Status Maker::FindPairs(MakeReport *report)
{
    Tell(m_Progress, "elements");
    if (!FindElements(m_Old, m_OldSize, m_Format, &report->oldElements)
        || !FindElements(m_New, m_NewSize, m_Format, &report->newElements)
        || !PairElements(report->oldElements, report->newElements, &m_Candidates))
        return StatusGeneralError;
    // Pairs come in the new elements' order, without the elements that found no partner.
    size_t candidate = 0;
    for (const Element &element : report->newElements) {
        ElementRecord record;
        record.newElement = element;
        if (candidate < m_Candidates.Size()
            && m_Candidates[candidate].newElement.offset == element.offset) {
            record.oldElement = m_Candidates[candidate].oldElement;
            record.outcome = ElementOutcome::Kept;
            if (!m_CandidateRecords.Push(report->records.Size()))
                return StatusGeneralError;
            ++candidate;
        }
        if (!report->records.Push(record))
            return StatusGeneralError;
    }
    return StatusOk;
}

ElementOutcome OutcomeOf(Status status)
{
    switch (status) {
    case StatusOk:
        return ElementOutcome::Kept;
    case StatusInputNotRecognized:
    case StatusDisassemblyFailed:
    case StatusTrimFailed:
        return ElementOutcome::NotRead;
    case StatusAssemblyFailed:
        return ElementOutcome::NotReformed;
    default:
        return ElementOutcome::Failed;
    }
}

// Pairs whose programs cannot be made are left out; the final diff covers their bytes.
Status Maker::TransformElements(PatchForm form, ByteSinkSet *oldSets, ByteSinkSet *newSets,
                               ByteSink *basic, MakeReport *report)
{
    for (size_t i = 0; i < m_Candidates.Size(); ++i) {
        const std::string step = "element " + std::to_string(i + 1) + " of "
                                 + std::to_string(m_Candidates.Size());
        Tell(m_Progress, step.c_str());
        ElementResult result;
        AlignmentCounts counts;
        const Status status =
            TransformPair(m_Old, m_New, m_Candidates[i], form, m_Format, &result, &counts);
        ElementRecord &record = report->records[m_CandidateRecords[i]];
        record.outcome = OutcomeOf(status);
        record.status = status;
        if (status != StatusOk) {
            LogWarning("element at " + std::to_string(m_Candidates[i].newElement.offset)
                       + " left to the final diff, status " + std::to_string(status));
            continue;
        }
        record.labels = counts.labels;
        record.alignedLabels = counts.voted + counts.shifted;
        record.reformedBytes = result.reformed.Size();
        record.inexact = result.inexact;
        for (size_t stream = 0; stream < kMaxStreams; ++stream)
            record.programStreams[stream] = result.newSet.Stream(stream)->Size();
        report->labels += record.labels;
        report->alignedLabels += record.alignedLabels;
        if (result.inexact)
            ++report->inexactElements;
        else
            report->leftOutBytes += m_Candidates[i].newElement.length - result.reformed.Size();
        for (ReformedRange &range : result.ranges) {
            range.basicOffset += basic->Size();
            if (!m_Reformed.Push(range))
                return StatusGeneralError;
        }
        if (!oldSets->WriteNested(&result.oldSet) || !newSets->WriteNested(&result.newSet)
            || !basic->AppendAndRelease(&result.reformed) || !m_Pairs.Push(m_Candidates[i]))
            return StatusGeneralError;
    }
    return StatusOk;
}

Status Maker::WriteTransformationList(ByteSink *list)
{
    list->WriteSizeVarint(m_Pairs.Size());
    for (const ElementPair &pair : m_Pairs)
        list->WriteVarint(pair.oldElement.kind);
    for (const ElementPair &pair : m_Pairs) {
        list->WriteSizeVarint(pair.oldElement.offset);
        list->WriteSizeVarint(pair.oldElement.length);
    }
    return list->IsFailed() ? StatusGeneralError : StatusOk;
}

// Elements take no parameters, so the prediction is already right; the diff still has to
// turn the predicted set into itself.
Status Maker::WriteParameterCorrection(ByteSink *out)
{
    ByteSinkSet predicted;
    for (size_t i = 0; i < m_Pairs.Size(); ++i) {
        ByteSinkSet none;
        if (!predicted.WriteNested(&none))
            return StatusGeneralError;
    }
    ByteSink from, nothing;
    if (!predicted.Combine(&from) || (m_Pairs.Empty() && !CombineNoStreams(&nothing)))
        return StatusGeneralError;
    const ByteSink &to = m_Pairs.Empty() ? nothing : from;
    return MakeBinaryDiff(from.Data(), from.Size(), to.Data(), to.Size(), BinaryDiffStored,
                          false, out)
               ? StatusOk
               : StatusGeneralError;
}

Status Maker::WriteElementCorrection(ByteSinkSet *oldSets, ByteSinkSet *newSets, ByteSink *out)
{
    ByteSink from, to;
    if (!oldSets->Combine(&from)
        || !(m_Pairs.Empty() ? CombineNoStreams(&to) : newSets->Combine(&to)))
        return StatusGeneralError;
    return MakeBinaryDiff(from.Data(), from.Size(), to.Data(), to.Size(), BinaryDiffStored,
                          false, out)
               ? StatusOk
               : StatusGeneralError;
}

// Everything up to the body but its form, which only format 2 has.
void Maker::WriteHeader(size_t finalSize, ByteSink *patch)
{
    patch->WriteVarint(kEnsembleMagic);
    patch->WriteVarint(EnsembleVersionOf(m_Format));
    patch->WriteVarint(ComputeChecksum(m_Old, m_OldSize));
    patch->WriteVarint(ComputeChecksum(m_New, m_NewSize));
    patch->WriteVarint(finalSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(finalSize));
}

Status Maker::WritePatch(const ByteSink &body, ByteSink *block, size_t finalSize,
                         ByteSink *patch)
{
    Tell(m_Progress, "compress");
    WriteHeader(finalSize, patch);
    if (m_Format != PatchFormat::One)
        patch->WriteVarint(static_cast<uint32_t>(PatchBodyForm::Elements));
    const bool written =
        block->Size() != 0
            ? patch->AppendAndRelease(block)
            : WriteSmallestLzma2Block(body.Data(), body.Size(), patch, EnsembleBodySettings());
    return written ? StatusOk : StatusGeneralError;
}

Status Maker::MakeBody(PatchForm form, ByteSink *combined, size_t *finalSize, MakeReport *report)
{
    m_Pairs.Clear();
    m_Reformed.Clear();
    report->form = form;
    ByteSinkSet body, oldSets, newSets;
    ByteSink basic;
    if (!body.SetCount(kBodyStreams) || !basic.WriteBytes(m_Old, m_OldSize))
        return StatusGeneralError;
    Status status = form != PatchForm::FinalDiffAlone
                        ? TransformElements(form, &oldSets, &newSets, &basic, report)
                        : StatusOk;
    if (status == StatusOk)
        status = WriteTransformationList(body.Stream(0));
    if (status == StatusOk)
        status = WriteParameterCorrection(body.Stream(1));
    if (status == StatusOk)
        status = WriteElementCorrection(&oldSets, &newSets, body.Stream(2));
    if (status != StatusOk)
        return status;
    Tell(m_Progress, "diff");
    if (!MakeFinalDiff(basic.Data(), basic.Size(), m_OldSize, m_New, m_NewSize, m_Reformed,
                       body.Stream(3)))
        return StatusGeneralError;
    *finalSize = basic.Size();
    basic.Release();
    report->elements = m_Pairs.Size();
    if (!report->reformed.Append(m_Reformed.Data(), m_Reformed.Size()))
        return StatusGeneralError;
    return body.Combine(combined) ? StatusOk : StatusGeneralError;
}

Status Maker::Verify(const ByteSink &patch)
{
    Tell(m_Progress, "verify");
    return VerifyEnsemblePatch(m_Old, m_OldSize, m_New, m_NewSize, patch);
}

Status Maker::MakeWholeFileForm(PatchForm form, size_t best, ByteSink *patch)
{
    ByteSink body;
    if (form == PatchForm::Copies) {
        if (best > kCopiesTriedBelow)
            return StatusOk;
        Tell(m_Progress, "copies");
        if (!MakeCopiesBody(m_Old, m_OldSize, m_New, m_NewSize, &body))
            return StatusGeneralError;
    } else {
        Tell(m_Progress, "rewrite");
        Lzma2Settings quick;
        quick.level = kQuickLevel;
        if (!WriteLzma2BlockWithDictionary(m_Old, m_OldSize, m_New, m_NewSize, &body, quick))
            return StatusGeneralError;
        if (body.Size() * 100 > best * kRewriteQuickPercent)
            return StatusOk;
        body.Truncate(0);
        if (!WriteLzma2BlockWithDictionary(m_Old, m_OldSize, m_New, m_NewSize, &body,
                                           EnsembleBodySettings()))
            return StatusGeneralError;
    }
    WriteHeader(m_NewSize, patch);
    const PatchBodyForm stored =
        form == PatchForm::Copies ? PatchBodyForm::Copies : PatchBodyForm::Rewrite;
    if (!patch->WriteVarint(static_cast<uint32_t>(stored)) || !patch->AppendAndRelease(&body))
        return StatusGeneralError;
    return Verify(*patch);
}

Status Maker::TryWholeFileForms(ByteSink *patch, MakeReport *report,
                                GrowableArray<FormResult> *forms)
{
    for (PatchForm form : {PatchForm::Copies, PatchForm::Rewrite}) {
        ByteSink made;
        const Status status = MakeWholeFileForm(form, patch->Size(), &made);
        if (status == StatusOk && made.Size() == 0)
            continue;
        if (!forms->Push(FormResult{form, status, status == StatusOk ? made.Size() : 0, true}))
            return StatusGeneralError;
        if (status != StatusOk) {
            LogWarning("patch form " + std::to_string(static_cast<int>(form))
                       + " failed with status " + std::to_string(status));
            continue;
        }
        if (made.Size() >= patch->Size())
            continue;
        *patch = std::move(made);
        *report = MakeReport{};
        report->form = form;
    }
    return StatusOk;
}

// A form of the patch, made up to its uncompressed body.
struct Draft {
    size_t formIndex = 0; // its entry among the report's forms
    ByteSink body;
    size_t finalSize = 0;
    MakeReport report;
    size_t rank = 0;     // compressed size of the body, or what a quick pass makes of it
    ByteSink block;      // the body compressed for the patch, when ranking did that already
    ByteSink patch;      // the finished patch, once written
};

// Small bodies are ranked by their real compressed size; larger ones by a quick pass that
// takes a twentieth of the time, its order being what counts. The real compression is kept
// for the patch: on small files it is most of what making costs.
bool Rank(Draft *draft)
{
    Lzma2Settings quick;
    quick.level = kQuickLevel;
    ByteSink ranked;
    const bool exact = draft->body.Size() <= kRankExactly;
    if (!(exact ? WriteSmallestLzma2Block(draft->body.Data(), draft->body.Size(), &ranked,
                                          EnsembleBodySettings())
                : WriteLzma2Block(draft->body.Data(), draft->body.Size(), &ranked, quick)))
        return false;
    draft->rank = ranked.Size();
    if (exact)
        draft->block = std::move(ranked);
    return true;
}

// Keeps the two best drafts by rank. Where their ranks are close, both are finished and the
// real sizes decide, and a draft whose patch does not verify gives way to the next.
class Ranking {
public:
    const Draft *First() const { return m_First.get(); }
    void Add(std::unique_ptr<Draft> draft);
    // Writes the best draft's patch and hands over its report; `forms` learn which drafts
    // were written, and how that went.
    Status WriteBest(Maker *maker, ByteSink *patch, MakeReport *report,
                     GrowableArray<FormResult> *forms);

private:
    std::unique_ptr<Draft> m_First, m_Second;
};

void Ranking::Add(std::unique_ptr<Draft> draft)
{
    if (!m_First || draft->rank < m_First->rank) {
        m_Second = std::move(m_First);
        m_First = std::move(draft);
    } else if (!m_Second || draft->rank < m_Second->rank) {
        m_Second = std::move(draft);
    }
}

Status Ranking::WriteBest(Maker *maker, ByteSink *patch, MakeReport *report,
                          GrowableArray<FormResult> *forms)
{
    Status status = StatusOk;
    Draft *best = nullptr;
    for (Draft *draft : {m_First.get(), m_Second.get()}) {
        const bool closeCall =
            draft && best && draft->rank * 100 <= best->rank * (100 + kCloseCallPercent);
        if (!draft || (best && !closeCall))
            break;
        status = maker->WritePatch(draft->body, &draft->block, draft->finalSize, &draft->patch);
        if (status == StatusOk)
            status = maker->Verify(draft->patch);
        FormResult &result = (*forms)[draft->formIndex];
        result.status = status;
        result.size = status == StatusOk ? draft->patch.Size() : 0;
        result.written = true;
        if (status != StatusOk) {
            LogWarning("patch failed with status " + std::to_string(status));
            continue;
        }
        if (!best || draft->patch.Size() < best->patch.Size())
            best = draft;
    }
    if (!best)
        return status;
    *report = std::move(best->report);
    return patch->AppendAndRelease(&best->patch) ? StatusOk : StatusGeneralError;
}

bool CopyRecords(const GrowableArray<ElementRecord> &from, GrowableArray<ElementRecord> *to)
{
    to->Clear();
    return to->Append(from.Data(), from.Size());
}

// The elements a form carried are not in a patch of the final diff alone: they made a
// larger patch, or their form failed as a whole.
void MarkLeftOut(Status formStatus, GrowableArray<ElementRecord> *records)
{
    for (ElementRecord &record : *records) {
        if (record.outcome != ElementOutcome::Kept)
            continue;
        record.outcome =
            formStatus == StatusOk ? ElementOutcome::SmallerWithout : ElementOutcome::Failed;
        record.status = formStatus;
        record.inexact = false;
        std::fill(std::begin(record.programStreams), std::end(record.programStreams), 0);
    }
}

// A file that did not change needs nothing from its elements: it is one copy.
Status MakeIdenticalPatch(Maker *maker, MakeReport *found, ByteSink *patch, MakeReport *report,
                          PatchFormat format)
{
    const Status status = maker->MakeWholeFileForm(PatchForm::Copies, 0, patch);
    *report = MakeReport{};
    report->format = format;
    report->form = PatchForm::Copies;
    if (!report->forms.Push(FormResult{PatchForm::Copies, status, patch->Size(), true}))
        return StatusGeneralError;
    MarkLeftOut(status, &found->records);
    report->records = std::move(found->records);
    report->oldElements = std::move(found->oldElements);
    report->newElements = std::move(found->newElements);
    return status;
}

bool CarriesElements(PatchForm form)
{
    return form == PatchForm::SparseLeftOut || form == PatchForm::WholeElements;
}

} // namespace

// The element correction is mostly runs of zeros broken by single bytes; weighing every
// match codes each run as a repeat of the last distance, a tenth off the patch.
Lzma2Settings EnsembleBodySettings()
{
    return WeighingEveryMatch();
}

namespace {

// The patch between the bytes as they are.
Status MakePatchAsIs(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                     size_t newSize, ByteSink *patch, MakeProgress *progress, MakeReport *report,
                     const MakeOptions &options)
{
    Maker maker(oldData, oldSize, newData, newSize, options.format, progress);
    MakeReport found;
    Status status = maker.FindPairs(&found);
    if (status != StatusOk)
        return status;
    // Forms without elements are for format 2, and only where elements need not be kept.
    const bool wholeFileForms = options.format != PatchFormat::One && !options.alwaysUseElements;
    if (wholeFileForms && oldSize == newSize
        && (oldSize == 0 || std::memcmp(oldData, newData, oldSize) == 0))
        return MakeIdenticalPatch(&maker, &found, patch, report, options.format);
    // Each form is made and ranked and the smallest kept; a failed form only loses its turn.
    // The final diff alone is among them: for small files and for elements whose code
    // changed throughout, the element sets' own overhead outweighs what they save. So are
    // whole elements when sections were left out of a small file, where the cuts weigh more
    // and a further make costs little.
    Ranking ranking;
    GrowableArray<FormResult> forms;
    // What became of the elements in the best-ranked form that carried them, or else in the
    // last form that tried to: the reasons given when the final diff alone wins.
    GrowableArray<ElementRecord> elementRecords;
    Status elementStatus = StatusGeneralError;
    size_t elementForm = 0, elementRank = 0;
    // Elements with a second reading make their forms again read that way (elementreadings.h).
    const struct {
        PatchForm form;
        bool secondReading;
    } attempts[] = {{PatchForm::SparseLeftOut, false}, {PatchForm::WholeElements, false},
                    {PatchForm::SparseLeftOut, true},  {PatchForm::WholeElements, true},
                    {PatchForm::FinalDiffAlone, false}};
    const bool secondReading = maker.HasSecondReading();
    bool sparseLeftNothing = false;
    for (const auto &attempt : attempts) {
        const PatchForm form = attempt.form;
        const bool elements = form != PatchForm::FinalDiffAlone;
        const Draft *first = ranking.First();
        if ((elements && !maker.HasCandidates())
            || (form == PatchForm::WholeElements && (newSize > kSmallFile || sparseLeftNothing))
            || (!elements && first && options.alwaysUseElements)
            || (attempt.secondReading && !secondReading))
            continue;
        if (attempt.secondReading)
            maker.UseSecondReading(&found.records);
        std::unique_ptr<Draft> draft(new (std::nothrow) Draft);
        if (!draft || !CopyRecords(found.records, &draft->report.records))
            return StatusGeneralError;
        status = maker.MakeBody(form, &draft->body, &draft->finalSize, &draft->report);
        if (status == StatusOk && !Rank(draft.get()))
            return StatusGeneralError;
        if (form == PatchForm::SparseLeftOut)
            sparseLeftNothing = status == StatusOk && draft->report.leftOutBytes == 0;
        draft->formIndex = forms.Size();
        if (!forms.Push(FormResult{form, status, status == StatusOk ? draft->rank : 0, false,
                                   attempt.secondReading}))
            return StatusGeneralError;
        if (elements
            && (elementStatus != StatusOk || (status == StatusOk && draft->rank < elementRank))) {
            if (!CopyRecords(draft->report.records, &elementRecords))
                return StatusGeneralError;
            elementStatus = status;
            elementForm = draft->formIndex;
            elementRank = draft->rank;
        }
        if (status != StatusOk) {
            LogWarning("patch form " + std::to_string(static_cast<int>(form))
                       + " failed with status " + std::to_string(status));
            continue;
        }
        ranking.Add(std::move(draft));
    }
    if (!ranking.First())
        return status;
    status = ranking.WriteBest(&maker, patch, report, &forms);
    if (status != StatusOk)
        return status;
    if (wholeFileForms && (status = maker.TryWholeFileForms(patch, report, &forms)) != StatusOk)
        return status;
    if (elementStatus == StatusOk)
        elementStatus = forms[elementForm].status;
    report->format = options.format;
    report->forms = std::move(forms);
    report->oldElements = std::move(found.oldElements);
    report->newElements = std::move(found.newElements);
    if (!CarriesElements(report->form) && maker.HasCandidates()) {
        if (!CopyRecords(elementRecords, &report->records))
            return StatusGeneralError;
        MarkLeftOut(elementStatus, &report->records);
    }
    return StatusOk;
}

} // namespace

Status MakeEnsemblePatch(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                         size_t newSize, ByteSink *patch, MakeProgress *progress,
                         MakeReport *report, const MakeOptions &options)
{
    if (oldSize > kMaxBinaryDiffInput || newSize > kMaxBinaryDiffInput)
        return StatusGeneralError;
    MakeReport scratch;
    report = report ? report : &scratch;
    // A signed file's page hashes change with every changed page, a frame search table with
    // every function that moves, and relative addends with every pointer; all are left to the
    // applier to recompute. An identical file gains nothing from that.
    const bool identical =
        oldSize == newSize && (oldSize == 0 || std::memcmp(oldData, newData, oldSize) == 0);
    if (options.format != PatchFormat::One && !identical) {
        const Status status =
            MakePatchWithRecomputedSideData(oldData, oldSize, newData, newSize, patch, progress,
                                            report, options, MakePatchAsIs);
        if (status == StatusOk && patch->Size() != 0)
            return StatusOk;
        if (status != StatusOk) {
            LogWarning("patch with recomputed side data failed with status "
                       + std::to_string(status));
            *report = MakeReport{};
        }
    }
    return MakePatchAsIs(oldData, oldSize, newData, newSize, patch, progress, report, options);
}

Status VerifyEnsemblePatch(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                           size_t newSize, const ByteSink &patch)
{
    ByteSource oldSource, patchSource;
    oldSource.Init(oldData, oldSize);
    patchSource.Init(patch);
    ByteSink result;
    const Status status = ApplyEnsemblePatchStreams(&oldSource, &patchSource, &result);
    if (status != StatusOk)
        return status;
    const bool same = result.Size() == newSize
                      && (newSize == 0 || std::memcmp(result.Data(), newData, newSize) == 0);
    return same ? StatusOk : StatusBadCrc;
}

} // namespace vxpatch
