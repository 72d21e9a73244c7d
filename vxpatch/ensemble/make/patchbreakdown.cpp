#include "vxpatch/ensemble/make/patchbreakdown.h"

#include "vxpatch/binarydiff/binarydiff.h"
#include "vxpatch/binarydiff/make/storeddiffreader.h"
#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/ensemble/ensembleapplier.h"
#include "vxpatch/streams/lzma2block.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"
#include "vxpatch/streams/streamset.h"

#include <algorithm>

namespace vxpatch {

namespace {

// Streams of the body: transformation list, parameter correction, element correction and
// final correction.
constexpr size_t kBodyStreams = 4;

struct Label {
    PatchPart part;
    size_t element;
    size_t table;
};

bool operator==(const Label &a, const Label &b)
{
    return a.part == b.part && a.element == b.element && a.table == b.table;
}

bool operator<(const Label &a, const Label &b)
{
    if (a.part != b.part)
        return a.part < b.part;
    return a.element != b.element ? a.element < b.element : a.table < b.table;
}

Label Whole(PatchPart part)
{
    return Label{part, kNoElement, 0};
}

size_t VarintSize(size_t value)
{
    size_t size = 1;
    for (; value >= 0x80; value >>= 7)
        ++size;
    return size;
}

// The body cut into consecutive runs of one label each.
class BodyLabels {
public:
    // The bytes from the end of the last run up to `end` belong to `label`.
    bool Mark(size_t end, const Label &label)
    {
        if (end <= Last())
            return end == Last();
        if (!m_Labels.Empty() && m_Labels.Back() == label) {
            m_Ends.Back() = end;
            return true;
        }
        return m_Ends.Push(end) && m_Labels.Push(label);
    }
    size_t Last() const { return m_Ends.Empty() ? 0 : m_Ends.Back(); }
    const GrowableArray<size_t> &Ends() const { return m_Ends; }
    const GrowableArray<Label> &Labels() const { return m_Labels; }

private:
    GrowableArray<size_t> m_Ends;
    GrowableArray<Label> m_Labels;
};

enum class DiffStream { Control, Difference, Extra };

// What the output of a diff is made of, position by position.
class OutputMap {
public:
    virtual ~OutputMap() = default;
    // The label of the `stream` bytes that produce output byte `position`, and where the
    // run of output with that label ends.
    virtual Label At(size_t position, DiffStream stream, size_t *runEnd) const = 0;
};

// The set of new programs, the output of the element correction: a stream-set header, then
// ten streams, each the concatenation of that stream of every kept program in turn; stream
// 0 puts a small header of lengths before each program's part.
class ProgramSetMap : public OutputMap {
public:
    bool Build(const MakeReport &report);
    size_t Size() const { return m_Size; }
    Label At(size_t position, DiffStream stream, size_t *runEnd) const override;

private:
    bool Add(size_t length, size_t element, size_t table);

    GrowableArray<size_t> m_Starts;
    GrowableArray<Label> m_Labels; // the element and table of each range; part ProgramFraming or ProgramMatched
    size_t m_Size = 0;
};

bool ProgramSetMap::Add(size_t length, size_t element, size_t table)
{
    if (length == 0)
        return true;
    const PatchPart part = element == kNoElement ? PatchPart::ProgramFraming : PatchPart::ProgramMatched;
    const bool pushed = m_Starts.Push(m_Size) && m_Labels.Push(Label{part, element, table});
    m_Size += length;
    return pushed;
}

bool ProgramSetMap::Build(const MakeReport &report)
{
    GrowableArray<const ElementRecord *> kept;
    for (const ElementRecord &record : report.records) {
        if (record.outcome == ElementOutcome::Kept && !kept.Push(&record))
            return false;
    }
    GrowableArray<size_t> headers; // each program's header in stream 0
    size_t outer[kMaxStreams] = {};
    for (const ElementRecord *record : kept) {
        size_t used = 0, header = 0;
        for (size_t i = 0; i < kMaxStreams; ++i) {
            outer[i] += record->programStreams[i];
            if (record->programStreams[i] != 0)
                used = i + 1;
        }
        header = VarintSize(used);
        for (size_t i = 0; i < used; ++i)
            header += VarintSize(record->programStreams[i]);
        outer[0] += header;
        if (!headers.Push(header))
            return false;
    }
    // Without elements the maker writes a set of no streams.
    size_t setHeader = VarintSize(kStreamSetMagic) + VarintSize(kept.Empty() ? 0 : kMaxStreams);
    for (size_t length : outer)
        setHeader += kept.Empty() ? 0 : VarintSize(length);
    if (!Add(setHeader, kNoElement, 0))
        return false;
    for (size_t table = 0; table < kMaxStreams; ++table) {
        for (size_t element = 0; element < kept.Size(); ++element) {
            if ((table == 0 && !Add(headers[element], kNoElement, 0))
                || !Add(kept[element]->programStreams[table], element, table))
                return false;
        }
    }
    return true;
}

Label ProgramSetMap::At(size_t position, DiffStream stream, size_t *runEnd) const
{
    const size_t *next = std::upper_bound(m_Starts.begin(), m_Starts.end(), position);
    *runEnd = next == m_Starts.end() ? SIZE_MAX : *next;
    if (next == m_Starts.begin())
        return Whole(PatchPart::ProgramFraming);
    Label label = m_Labels[static_cast<size_t>(next - m_Starts.begin()) - 1];
    if (label.part == PatchPart::ProgramFraming)
        return label;
    if (stream == DiffStream::Control)
        return Label{PatchPart::ProgramControl, label.element, 0};
    if (stream == DiffStream::Extra)
        label.part = PatchPart::ProgramExtra;
    return label;
}

// The new file, the output of the final correction: the ranges copied from re-assembled
// elements, and the rest.
class NewFileMap : public OutputMap {
public:
    explicit NewFileMap(const GrowableArray<ReformedRange> &reformed) : m_Reformed(reformed) {}
    Label At(size_t position, DiffStream stream, size_t *runEnd) const override;

private:
    const GrowableArray<ReformedRange> &m_Reformed; // in new-file order
};

Label NewFileMap::At(size_t position, DiffStream stream, size_t *runEnd) const
{
    *runEnd = SIZE_MAX;
    if (stream == DiffStream::Control)
        return Whole(PatchPart::FinalControl);
    if (stream == DiffStream::Extra)
        return Whole(PatchPart::FinalExtra);
    const ReformedRange *next = std::upper_bound(
        m_Reformed.begin(), m_Reformed.end(), position,
        [](size_t at, const ReformedRange &range) { return at < range.newOffset; });
    if (next != m_Reformed.begin()) {
        const ReformedRange &range = next[-1];
        if (position < range.newOffset + range.length) {
            *runEnd = range.newOffset + range.length;
            return Whole(PatchPart::FinalReformed);
        }
    }
    if (next != m_Reformed.end())
        *runEnd = next->newOffset;
    return Whole(PatchPart::FinalMatched);
}

// Labels `count` bytes of one stream that produce the output from `position` on.
bool MarkRun(const OutputMap &map, DiffStream stream, size_t position, size_t count,
             size_t *bodyAt, BodyLabels *labels)
{
    while (count != 0) {
        size_t runEnd;
        const Label label = map.At(position, stream, &runEnd);
        const size_t length = std::min(count, runEnd - position);
        *bodyAt += length;
        // A map that does not move on (ranges out of order) must not stall the walk.
        if (length == 0 || !labels->Mark(*bodyAt, label))
            return false;
        position += length;
        count -= length;
    }
    return true;
}

// A triple belongs to the first element whose bytes it makes, [from, to): one that starts
// in a stream-set header usually goes on into a program.
Label ControlLabel(const OutputMap &map, size_t from, size_t to)
{
    size_t end = 0;
    Label label = map.At(from, DiffStream::Control, &end);
    while (label.part == PatchPart::ProgramFraming && end < to)
        label = map.At(end, DiffStream::Control, &end);
    return label;
}

// Labels the stored diff of `length` bytes at `offset` in the body, each stream by the
// output its bytes produce. Every stream must be used up exactly, as the maker writes them.
bool MarkDiff(const uint8_t *body, size_t offset, size_t length, const OutputMap &map,
              size_t outputSize, BodyLabels *labels)
{
    StoredDiffReader reader;
    if (!reader.Open(body + offset, length) || reader.NewSize() != outputSize
        || reader.HeaderLength() + reader.ControlLength() + reader.DiffLength()
                   + reader.ExtraLength() != length)
        return false;
    const size_t control = offset + reader.HeaderLength();
    if (!labels->Mark(control, Whole(PatchPart::StreamHeaders)))
        return false;
    // One pass per stream, since the streams lie one after the other.
    for (DiffStream stream : {DiffStream::Control, DiffStream::Difference, DiffStream::Extra}) {
        StoredDiffReader pass;
        pass.Open(body + offset, length);
        size_t position = 0, bodyAt = labels->Last();
        DiffTriple triple;
        while (pass.Next(&triple)) {
            const size_t diff = static_cast<size_t>(triple.diff);
            const size_t extra = static_cast<size_t>(triple.extra);
            const bool marked =
                stream == DiffStream::Control
                    ? labels->Mark(control + pass.ControlRead(),
                                   ControlLabel(map, position, position + diff + extra))
                : stream == DiffStream::Difference
                    ? MarkRun(map, stream, position, diff, &bodyAt, labels)
                    : MarkRun(map, stream, position + diff, extra, &bodyAt, labels);
            if (!marked)
                return false;
            position += diff + extra;
        }
        if (pass.ControlRead() != reader.ControlLength() || position != outputSize)
            return false;
    }
    return labels->Last() == offset + length;
}

// Shares `total` out in proportion to the measured figures, rounding so that the shares
// add up to `total` exactly (largest remainders first).
bool Apportion(size_t total, const GrowableArray<size_t> &measured, GrowableArray<size_t> *shares)
{
    uint64_t sum = 0;
    for (size_t value : measured)
        sum += value;
    GrowableArray<uint64_t> remainders;
    size_t given = 0;
    for (size_t value : measured) {
        const uint64_t scaled = sum == 0 ? 0 : static_cast<uint64_t>(total) * value;
        if (!shares->Push(sum == 0 ? 0 : static_cast<size_t>(scaled / sum))
            || !remainders.Push(sum == 0 ? 0 : scaled % sum))
            return false;
        given += shares->Back();
    }
    while (given < total && !shares->Empty()) {
        size_t largest = 0;
        for (size_t i = 1; i < remainders.Size(); ++i) {
            if (remainders[i] > remainders[largest])
                largest = i;
        }
        ++(*shares)[largest];
        remainders[largest] = 0;
        ++given;
    }
    return given == total;
}

bool AddPart(const Label &label, size_t raw, size_t compressed, PatchBreakdown *out)
{
    for (PatchPartBytes &part : out->parts) {
        if (Label{part.part, part.element, part.table} == label) {
            part.raw += raw;
            part.compressed += compressed;
            return true;
        }
    }
    PatchPartBytes part{label.part, label.element, label.table, raw, compressed};
    return out->parts.Push(part);
}

// The header fields, read up to `source`, and the block around the body; `body` receives the body's bytes,
// `payload` the block's compressed data, all of the patch but its framing, and `settings`
// the literal and position bits the block was written with.
Status ReadFraming(ByteSource *source, size_t size, ByteSink *body, size_t *payload,
                   Lzma2Settings *settings, PatchBreakdown *out)
{
    const size_t header = size - source->Remaining();
    ByteSource block;
    block.Init(source->Position(), source->Remaining());
    uint8_t properties = 0;
    uint32_t unpacked = 0;
    Lzma2Chunks chunks;
    if (!block.ReadBytes(&properties, 1) || !block.ReadVarint(&unpacked)
        || !CountLzma2Chunks(block.Position(), block.Remaining(), &chunks) || !chunks.ended)
        return StatusBadHeader;
    if (!ReadLzma2Block(source, body) || !source->IsConsumed())
        return StatusBadHeader;
    *payload = chunks.payload;
    if (chunks.haveProperties) {
        settings->literalContextBits = chunks.properties % 9;
        settings->literalPositionBits = chunks.properties / 9 % 5;
        settings->positionBits = chunks.properties / 45;
    }
    const size_t blockFraming = size - header - chunks.payload;
    return AddPart(Whole(PatchPart::Header), header, header, out)
                   && AddPart(Whole(PatchPart::BlockFraming), blockFraming, blockFraming, out)
               ? StatusOk
               : StatusGeneralError;
}

// A final diff whose body went into an LZMA2 block of its own (an unchanged file's long
// runs) is measured in its stored form: the body block then weighs its bytes as the stored
// streams they stand for, and the shares are scaled to the patch as written all the same.
bool StoreFinalDiff(ByteSink *body, size_t offset)
{
    if (body->Size() <= offset || body->Data()[offset] != BinaryDiffBodyCompressed)
        return true;
    ByteSource source;
    source.Init(body->Data() + offset + 1, body->Size() - offset - 1);
    uint32_t newSize = 0;
    ByteSink diff;
    const uint8_t stored = BinaryDiffStored;
    if (!source.ReadVarint(&newSize) || !diff.WriteBytes(&stored, 1) || !diff.WriteVarint(newSize)
        || !ReadLzma2Block(&source, &diff) || !source.IsConsumed())
        return false;
    body->Truncate(offset);
    return body->AppendAndRelease(&diff);
}

} // namespace

Status BreakDownPatch(const uint8_t *patch, size_t size, const MakeReport &report,
                      PatchBreakdown *out)
{
    ByteSource source;
    source.Init(patch, size);
    ByteSink body;
    out->size = size;
    EnsembleApplier fields;
    if (fields.ReadHeader(&source) != StatusOk)
        return StatusBadHeader;
    const bool wholeFile = fields.BodyForm() != PatchBodyForm::Elements;
    if (wholeFile != (report.form == PatchForm::Copies || report.form == PatchForm::Rewrite))
        return StatusBadHeader;
    if (wholeFile) {
        // A whole-file form is one part; its bytes serve the whole new file alike.
        const size_t header = size - source.Remaining();
        return AddPart(Whole(PatchPart::Header), header, header, out)
                       && AddPart(Whole(PatchPart::WholeFileForm), source.Remaining(),
                                  source.Remaining(), out)
                   ? StatusOk
                   : StatusGeneralError;
    }
    size_t payload = 0;
    Lzma2Settings settings = EnsembleBodySettings();
    const Status status = ReadFraming(&source, size, &body, &payload, &settings, out);
    if (status != StatusOk)
        return status;

    ByteSourceSet streams;
    ProgramSetMap programs;
    if (!programs.Build(report))
        return StatusGeneralError;
    if (!streams.Parse(body.Data(), body.Size()) || streams.Count() != kBodyStreams)
        return StatusBadHeader;
    size_t offsets[kBodyStreams + 1];
    for (size_t i = 0; i < kBodyStreams; ++i)
        offsets[i] = static_cast<size_t>(streams.Stream(i)->Position() - body.Data());
    if (!StoreFinalDiff(&body, offsets[3]))
        return StatusBadHeader;
    offsets[kBodyStreams] = body.Size();
    StoredDiffReader finalDiff;
    if (!finalDiff.Open(body.Data() + offsets[3], offsets[4] - offsets[3]))
        return StatusBadHeader;
    const NewFileMap newFile(report.reformed);
    BodyLabels labels;
    if (!labels.Mark(offsets[0], Whole(PatchPart::StreamHeaders))
        || !labels.Mark(offsets[1], Whole(PatchPart::TransformationList))
        || !labels.Mark(offsets[2], Whole(PatchPart::ParameterCorrection))
        || !MarkDiff(body.Data(), offsets[2], offsets[3] - offsets[2], programs, programs.Size(),
                     &labels)
        || !MarkDiff(body.Data(), offsets[3], offsets[4] - offsets[3], newFile,
                     finalDiff.NewSize(), &labels))
        return StatusBadHeader;

    GrowableArray<size_t> measured, shares;
    if (!MeasureLzma2Parts(body.Data(), body.Size(), labels.Ends(), &measured, settings)
        || !Apportion(payload, measured, &shares))
        return StatusGeneralError;
    size_t start = 0;
    for (size_t i = 0; i < shares.Size(); ++i) {
        if (!AddPart(labels.Labels()[i], labels.Ends()[i] - start, shares[i], out))
            return StatusGeneralError;
        start = labels.Ends()[i];
    }
    std::sort(out->parts.begin(), out->parts.end(),
              [](const PatchPartBytes &a, const PatchPartBytes &b) {
                  return Label{a.part, a.element, a.table} < Label{b.part, b.element, b.table};
              });
    return StatusOk;
}

} // namespace vxpatch
