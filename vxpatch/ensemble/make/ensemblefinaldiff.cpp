/*
 * Builds the final stored binary diff from the basic bytes to the new file. Reformed ranges become
 * byte differences against the basic bytes at their basicOffset. The new bytes between ranges are
 * joined and matched against the first oldSize basic bytes by one binary diff, whose triples
 * FinalDiffWriter cuts to fit each gap. The writer tracks the applier's old position and the one
 * the between diff expects, bridges them through the last triple's seek, and keeps that triple
 * open until the next one starts. Write comes last and lays out the header and the control, diff
 * and extra streams.
 */
#include "vxpatch/ensemble/make/ensemblefinaldiff.h"

#include "vxpatch/binarydiff/make/binarydiffmaker.h"
#include "vxpatch/binarydiff/make/storeddiffreader.h"

#include <algorithm>

namespace vxpatch {

namespace {

class FinalDiffWriter {
public:
    FinalDiffWriter(const uint8_t *basic, const uint8_t *newData)
        : m_Basic(basic), m_New(newData)
    {
    }
    bool Reformed(const ReformedRange &range);
    // Takes the next `count` bytes of the between-elements diff.
    bool Between(size_t count);
    bool OpenBetween(const ByteSink &diff) { return m_Between.Open(diff); }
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
    int64_t m_BetweenPosition = 0; // old position the between-elements diff expects
    StoredDiffReader m_Between;
    DiffTriple m_Pending;              // rest of the between-elements triple being taken
    bool m_HavePending = false;
    DiffTriple m_Open;                 // the last triple, whose seek may still grow
    bool m_HaveOpen = false;
};

// Writes the open triple's three varints to the control stream. Nothing is written when no triple
// is open, so Write may call it unconditionally.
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
    // The seek starts at zero and only SeekTo adds to it, until the next Open flushes the triple.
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
    // Example: with the applier at 100 and a range at 40, a seek of -60 is added to the last
    // triple; before any triple exists, an empty triple (0, 0, -60) is opened to carry it.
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
    // Each byte is the new byte minus the basic byte, wrapping at 256.
    for (size_t i = 0; i < range.length; ++i)
        differences[i] = static_cast<uint8_t>(to[i] - from[i]);
    if (!m_Diff.Commit(range.length))
        return false;
    m_Position += static_cast<int64_t>(range.length);
    return Open(range.length, 0);
}

bool FinalDiffWriter::Between(size_t count)
{
    while (count != 0) {
        if (!m_HavePending) {
            if (!m_Between.Next(&m_Pending))
                return false;
            m_HavePending = true;
        }
        // A gap takes the pending triple's diff bytes first, then its extra bytes. Example:
        // pending (10, 5, 3) and a gap of 12 emit (10, 2). The next gap starts with the remaining
        // 3 extra bytes, and only after them does the seek of 3 move the expected position.
        const size_t diff = std::min<size_t>(count, static_cast<size_t>(m_Pending.diff));
        const size_t extra =
            std::min<size_t>(count - diff, static_cast<size_t>(m_Pending.extra));
        const uint8_t *diffBytes = m_Between.TakeDiff(diff);
        const uint8_t *extraBytes = m_Between.TakeExtra(extra);
        if (!diffBytes || !extraBytes)
            return false;
        // The applier is first moved to where the between diff expects to read, since reformed
        // ranges in between may have left it elsewhere.
        if (diff + extra != 0
            && (!SeekTo(m_BetweenPosition) || !Emit(diff, diffBytes, extra, extraBytes)))
            return false;
        m_BetweenPosition += static_cast<int64_t>(diff);
        m_Pending.diff -= static_cast<int32_t>(diff);
        m_Pending.extra -= static_cast<int32_t>(extra);
        count -= diff + extra;
        if (m_Pending.diff == 0 && m_Pending.extra == 0) {
            m_BetweenPosition += m_Pending.seek;
            m_HavePending = false;
        }
    }
    return true;
}

bool FinalDiffWriter::Write(size_t newSize, ByteSink *out)
{
    const uint8_t method = BinaryDiffStored;
    return Flush() && out->WriteBytes(&method, 1) && out->WriteSizeVarint(newSize)
           && out->WriteSizeVarint(m_Control.Size()) && out->WriteSizeVarint(m_Diff.Size())
           && out->WriteSizeVarint(m_Extra.Size()) && out->AppendAndRelease(&m_Control)
           && out->AppendAndRelease(&m_Diff) && out->AppendAndRelease(&m_Extra);
}

// The new bytes outside every range, back to back.
bool BetweenRanges(const uint8_t *newData, size_t newSize,
                   const GrowableArray<ReformedRange> &ranges, ByteSink *between)
{
    size_t at = 0;
    for (const ReformedRange &range : ranges) {
        // The joined bytes follow the same order in which Between later takes the diff gap by gap.
        if (!between->WriteBytes(newData + at, range.newOffset - at))
            return false;
        at = range.newOffset + range.length;
    }
    return between->WriteBytes(newData + at, newSize - at);
}

} // namespace

bool MakeFinalDiff(const uint8_t *basic, size_t basicSize, size_t oldSize,
                   const uint8_t *newData, size_t newSize,
                   const GrowableArray<ReformedRange> &ranges, ByteSink *out)
{
    // Seeks are held in 32 bits, so basic bytes beyond INT32_MAX could not be reached.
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
    if (!writer.OpenBetween(betweenDiff))
        return false;
    size_t at = 0;
    for (const ReformedRange &range : ranges) {
        // Ranges must come in new-file order without overlap, or the gap size underflows. Each gap
        // is filled from the between diff before its range.
        if (!writer.Between(range.newOffset - at) || !writer.Reformed(range))
            return false;
        at = range.newOffset + range.length;
    }
    // The tail after the last range takes the rest of the between diff.
    return writer.Between(newSize - at) && writer.Write(newSize, out);
}

} // namespace vxpatch
