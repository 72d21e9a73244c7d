#include "vxpatch/ensemble/make/ensemblefinaldiff.h"

#include "vxpatch/binarydiff/make/binarydiffmaker.h"
#include "vxpatch/binarydiff/make/storeddiffreader.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"

#include <algorithm>

namespace vxpatch {

namespace {

// Share of a final diff's body that must lie in long runs for them to be coded apart.
constexpr size_t kMostlyRunsPercent = 90;

// A stored diff taken over into the final diff piece by piece; its old positions count from
// where it was opened in the basic-elements buffer.
struct DiffFeed {
    bool Open(const ByteSink &diff, int64_t origin)
    {
        position = origin;
        return reader.Open(diff);
    }
    StoredDiffReader reader;
    int64_t position = 0;     // old position the diff expects next
    DiffTriple pending;       // rest of the triple being taken
    bool havePending = false;
};

class FinalDiffWriter {
public:
    FinalDiffWriter(const uint8_t *basic, const uint8_t *newData)
        : m_Basic(basic), m_New(newData)
    {
    }
    bool Reformed(const ReformedRange &range);
    // Takes the next `count` new bytes from the feed's diff.
    bool Take(DiffFeed *feed, size_t count);
    bool Write(size_t newSize, ByteSink *out);

private:
    bool SeekTo(int64_t position);
    bool Emit(size_t diff, const uint8_t *diffBytes, size_t extra, const uint8_t *extraBytes);
    // Starts a triple; the one before is written out, its seek now final.
    bool Open(size_t diff, size_t extra);
    bool Flush();

    const uint8_t *m_Basic;
    const uint8_t *m_New;
    ByteSink m_Control, m_Diff, m_Extra;
    int64_t m_Position = 0;        // old position of the applier
    DiffTriple m_Open;             // the last triple, whose seek may still grow
    bool m_HaveOpen = false;
};

bool FinalDiffWriter::Flush()
{
    if (!m_HaveOpen)
        return true;
    m_HaveOpen = false;
    return m_Control.WriteSignedVarint(m_Open.diff) && m_Control.WriteSignedVarint(m_Open.extra)
           && m_Control.WriteSignedVarint(m_Open.seek);
}

bool FinalDiffWriter::Open(size_t diff, size_t extra)
{
    if (!Flush())
        return false;
    m_Open = DiffTriple{static_cast<int32_t>(diff), static_cast<int32_t>(extra), 0};
    m_HaveOpen = true;
    return true;
}

// A move of the old position rides on the last triple's seek, which costs no triple of its
// own; only before the first triple does it need one.
bool FinalDiffWriter::SeekTo(int64_t position)
{
    const int64_t seek = position - m_Position;
    if (seek == 0)
        return true;
    if (!m_HaveOpen && !Open(0, 0))
        return false;
    const int64_t total = m_Open.seek + seek;
    if (total < INT32_MIN || total > INT32_MAX)
        return false;
    m_Open.seek = static_cast<int32_t>(total);
    m_Position = position;
    return true;
}

bool FinalDiffWriter::Emit(size_t diff, const uint8_t *diffBytes, size_t extra,
                           const uint8_t *extraBytes)
{
    m_Position += static_cast<int64_t>(diff);
    return Open(diff, extra) && m_Diff.WriteBytes(diffBytes, diff)
           && m_Extra.WriteBytes(extraBytes, extra);
}

bool FinalDiffWriter::Reformed(const ReformedRange &range)
{
    if (!SeekTo(static_cast<int64_t>(range.basicOffset)))
        return false;
    uint8_t *differences = m_Diff.Extend(range.length);
    if (range.length != 0 && !differences)
        return false;
    const uint8_t *from = m_Basic + range.basicOffset, *to = m_New + range.newOffset;
    for (size_t i = 0; i < range.length; ++i)
        differences[i] = static_cast<uint8_t>(to[i] - from[i]);
    if (!m_Diff.Commit(range.length))
        return false;
    m_Position += static_cast<int64_t>(range.length);
    return Open(range.length, 0);
}

bool FinalDiffWriter::Take(DiffFeed *feed, size_t count)
{
    while (count != 0) {
        DiffTriple &pending = feed->pending;
        if (!feed->havePending) {
            if (!feed->reader.Next(&pending))
                return false;
            feed->havePending = true;
        }
        const size_t diff = std::min<size_t>(count, static_cast<size_t>(pending.diff));
        const size_t extra = std::min<size_t>(count - diff, static_cast<size_t>(pending.extra));
        const uint8_t *diffBytes = feed->reader.TakeDiff(diff);
        const uint8_t *extraBytes = feed->reader.TakeExtra(extra);
        if (!diffBytes || !extraBytes)
            return false;
        if (diff + extra != 0
            && (!SeekTo(feed->position) || !Emit(diff, diffBytes, extra, extraBytes)))
            return false;
        feed->position += static_cast<int64_t>(diff);
        pending.diff -= static_cast<int32_t>(diff);
        pending.extra -= static_cast<int32_t>(extra);
        count -= diff + extra;
        if (pending.diff == 0 && pending.extra == 0) {
            feed->position += pending.seek;
            feed->havePending = false;
        }
    }
    return true;
}

// A body that is nearly all long runs of zero difference bytes (the file barely changed)
// goes into a block of its own that codes only those runs, as chains of identical chunks,
// and stores the rest for the patch body's block: coded there the plain way, the runs of an
// unchanged file would cost more than the rest of its patch together. Any other body is
// stored as it is, since the stored chunks' headers would cost more than its runs.
bool FinalDiffWriter::Write(size_t newSize, ByteSink *out)
{
    ByteSink body;
    if (!Flush() || !body.WriteSizeVarint(m_Control.Size()) || !body.WriteSizeVarint(m_Diff.Size())
        || !body.WriteSizeVarint(m_Extra.Size()) || !body.AppendAndRelease(&m_Control)
        || !body.AppendAndRelease(&m_Diff) || !body.AppendAndRelease(&m_Extra))
        return false;
    const bool mostlyRuns = BytesInRepeatableRuns(body.Data(), body.Size())
                            >= body.Size() / 100 * kMostlyRunsPercent;
    const uint8_t method = mostlyRuns ? BinaryDiffBodyCompressed : BinaryDiffStored;
    Lzma2Settings settings;
    settings.compressRunsOnly = true;
    return out->WriteBytes(&method, 1) && out->WriteSizeVarint(newSize)
           && (mostlyRuns ? WriteLzma2Block(body.Data(), body.Size(), out, settings)
                          : out->AppendAndRelease(&body));
}

// The new bytes outside every range, back to back.
bool BetweenRanges(const uint8_t *newData, size_t newSize,
                   const GrowableArray<ReformedRange> &ranges, ByteSink *between)
{
    size_t at = 0;
    for (const ReformedRange &range : ranges) {
        if (!between->WriteBytes(newData + at, range.newOffset - at))
            return false;
        at = range.newOffset + range.length;
    }
    return between->WriteBytes(newData + at, newSize - at);
}

// An element that did not re-assemble exactly: its new bytes are matched against what it did
// re-assemble to, which differs from them only where the element's reader went wrong.
bool TakeInexact(const uint8_t *basic, const uint8_t *newData, const ReformedRange &range,
                 FinalDiffWriter *writer)
{
    ByteSink diff;
    DiffFeed feed;
    return MakeBinaryDiff(basic + range.basicOffset, range.basicLength, newData + range.newOffset,
                          range.length, BinaryDiffStored, false, &diff)
           && feed.Open(diff, static_cast<int64_t>(range.basicOffset))
           && writer->Take(&feed, range.length);
}

} // namespace

bool MakeFinalDiff(const uint8_t *basic, size_t basicSize, size_t oldSize,
                   const uint8_t *newData, size_t newSize,
                   const GrowableArray<ReformedRange> &ranges, ByteSink *out)
{
    if (basicSize > static_cast<size_t>(INT32_MAX) || newSize > kMaxBinaryDiffInput)
        return false;
    ByteSink betweenBytes, betweenDiff;
    if (!BetweenRanges(newData, newSize, ranges, &betweenBytes))
        return false;
    // When elements cover the whole new file there is nothing to match, and indexing the
    // old file would be the most expensive step of the make.
    const bool matched = betweenBytes.Size() == 0
        ? MakeBinaryDiff(basic, 0, nullptr, 0, BinaryDiffStored, false, &betweenDiff)
        : MakeBinaryDiff(basic, oldSize, betweenBytes.Data(), betweenBytes.Size(),
                         BinaryDiffStored, false, &betweenDiff);
    if (!matched)
        return false;
    betweenBytes.Release();
    FinalDiffWriter writer(basic, newData);
    DiffFeed between;
    if (!between.Open(betweenDiff, 0))
        return false;
    size_t at = 0;
    for (const ReformedRange &range : ranges) {
        if (!writer.Take(&between, range.newOffset - at)
            || !(range.exact ? writer.Reformed(range) : TakeInexact(basic, newData, range, &writer)))
            return false;
        at = range.newOffset + range.length;
    }
    return writer.Take(&between, newSize - at) && writer.Write(newSize, out);
}

} // namespace vxpatch
