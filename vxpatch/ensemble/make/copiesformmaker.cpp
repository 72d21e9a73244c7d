#include "vxpatch/ensemble/make/copiesformmaker.h"

#include "vxpatch/binarydiff/make/binarydiffmaker.h"
#include "vxpatch/binarydiff/make/storeddiffreader.h"
#include "vxpatch/ensemble/copiesform.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"

#include <algorithm>

namespace vxpatch {

namespace {

// A run of matching bytes shorter than this costs more as a record of its own than as
// literal bytes.
constexpr size_t kShortestCopy = 4;
// Files whose one differing stretch is at most this long are read off their common start and
// end; beyond it a diff may find that the stretch still holds old bytes.
constexpr size_t kOneStretch = 256;

// Collects records in new-file order: copies from old positions and literal bytes of the new
// file. A record is written once the next copy's start, and so its seek, is known.
class RecordWriter {
public:
    explicit RecordWriter(const uint8_t *newData) : m_New(newData) {}

    bool Copy(int64_t from, size_t length)
    {
        if (length == 0)
            return true;
        if (m_Literal != 0 || (m_Copy != 0 && from != m_CopyStart + int64_t(m_Copy))) {
            if (!Close(from))
                return false;
        }
        if (m_Copy == 0 && m_Literal == 0) {
            if (from != m_Position && !Close(from))
                return false;
            m_CopyStart = from;
        }
        m_Copy += length;
        m_NewAt += length;
        return true;
    }

    void Literal(size_t length)
    {
        if (m_Literal == 0)
            m_LiteralStart = m_NewAt;
        m_Literal += length;
        m_NewAt += length;
    }

    // The applier stops reading once the new file is complete, so no empty record may
    // follow the last one.
    bool Finish(size_t newSize, ByteSink *records)
    {
        const bool open = m_Copy != 0 || m_Literal != 0;
        return (!open || Close(m_CopyStart + int64_t(m_Copy))) && records->WriteSizeVarint(newSize)
               && records->AppendAndRelease(&m_Records);
    }

private:
    // Writes the open record, which leaves the old position at `next`. A record with nothing
    // in it only moves the position.
    bool Close(int64_t next)
    {
        const int64_t after = m_Copy != 0 ? m_CopyStart + int64_t(m_Copy) : m_Position;
        const int64_t seek = next - after;
        if (seek < INT32_MIN || seek > INT32_MAX)
            return false;
        const bool ok = m_Records.WriteSizeVarint(m_Copy) && m_Records.WriteSizeVarint(m_Literal)
                        && m_Records.WriteBytes(m_New + m_LiteralStart, m_Literal)
                        && m_Records.WriteSignedVarint(static_cast<int32_t>(seek));
        m_Position = next;
        m_CopyStart = next;
        m_Copy = 0;
        m_Literal = 0;
        return ok;
    }

    const uint8_t *m_New;
    ByteSink m_Records;
    int64_t m_Position = 0;  // old position at the start of the open record
    int64_t m_CopyStart = 0; // old position of the open record's copy
    size_t m_Copy = 0;
    size_t m_Literal = 0;
    size_t m_LiteralStart = 0;
    size_t m_NewAt = 0; // new bytes covered so far
};

size_t CommonStart(const uint8_t *a, size_t aSize, const uint8_t *b, size_t bSize)
{
    const size_t limit = std::min(aSize, bSize);
    size_t length = 0;
    while (length < limit && a[length] == b[length])
        ++length;
    return length;
}

size_t CommonEnd(const uint8_t *a, size_t aSize, const uint8_t *b, size_t bSize, size_t start)
{
    const size_t limit = std::min(aSize, bSize) - start;
    size_t length = 0;
    while (length < limit && a[aSize - 1 - length] == b[bSize - 1 - length])
        ++length;
    return length;
}

// The copies of a diff region: its matching bytes, cut where the diff has a difference byte.
bool CopyRegion(const uint8_t *differences, size_t length, int64_t from, RecordWriter *writer)
{
    size_t at = 0;
    while (at < length) {
        size_t run = 0;
        while (at + run < length && differences[at + run] == 0)
            ++run;
        if (run >= kShortestCopy) {
            if (!writer->Copy(from + int64_t(at), run))
                return false;
            at += run;
            continue;
        }
        size_t literal = std::max<size_t>(run, 1);
        while (at + literal < length && differences[at + literal] != 0)
            ++literal;
        writer->Literal(std::min(literal, length - at));
        at += std::min(literal, length - at);
    }
    return true;
}

bool RecordsFromDiff(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                     size_t newSize, RecordWriter *writer)
{
    ByteSink diff;
    StoredDiffReader reader;
    if (!MakeBinaryDiff(oldData, oldSize, newData, newSize, BinaryDiffStored, false, &diff)
        || !reader.Open(diff))
        return false;
    int64_t position = 0;
    size_t covered = 0;
    DiffTriple triple;
    while (covered < newSize && reader.Next(&triple)) {
        // An empty stream has no data to point at, so a take of nothing may give null.
        const uint8_t *differences = reader.TakeDiff(size_t(triple.diff));
        const uint8_t *extra = reader.TakeExtra(size_t(triple.extra));
        if ((!differences && triple.diff != 0) || (!extra && triple.extra != 0)
            || !CopyRegion(differences, size_t(triple.diff), position, writer))
            return false;
        writer->Literal(size_t(triple.extra));
        covered += size_t(triple.diff) + size_t(triple.extra);
        position += int64_t(triple.diff) + triple.seek;
    }
    return covered == newSize;
}

bool Records(const uint8_t *oldData, size_t oldSize, const uint8_t *newData, size_t newSize,
             ByteSink *records)
{
    RecordWriter writer(newData);
    const size_t start = CommonStart(oldData, oldSize, newData, newSize);
    const size_t end = CommonEnd(oldData, oldSize, newData, newSize, start);
    if (newSize - start - end <= kOneStretch) {
        if (!writer.Copy(0, start))
            return false;
        writer.Literal(newSize - start - end);
        if (!writer.Copy(int64_t(oldSize - end), end))
            return false;
    } else if (!RecordsFromDiff(oldData, oldSize, newData, newSize, &writer)) {
        return false;
    }
    return writer.Finish(newSize, records);
}

} // namespace

bool MakeCopiesBody(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                    size_t newSize, ByteSink *body)
{
    if (oldSize > kMaxBinaryDiffInput || newSize > kMaxBinaryDiffInput)
        return false;
    ByteSink records, compressed;
    const uint8_t stored = CopiesStored, packed = CopiesCompressed;
    if (!Records(oldData, oldSize, newData, newSize, &records)
        || !compressed.WriteBytes(&packed, 1)
        || !WriteSmallestLzma2Block(records.Data(), records.Size(), &compressed,
                                    WeighingEveryMatch()))
        return false;
    if (compressed.Size() < records.Size() + 1)
        return body->AppendAndRelease(&compressed);
    return body->WriteBytes(&stored, 1) && body->AppendAndRelease(&records);
}

} // namespace vxpatch
