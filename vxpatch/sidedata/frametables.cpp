#include "vxpatch/sidedata/frametables.h"

#include "vxpatch/sidedata/framesearch.h"

#include <cstring>

namespace vxpatch {

namespace {

constexpr size_t kPairSize = 8;
// A file holds an image or a few; the bound keeps the check that tables stay apart, which
// compares every pair of them, cheap whatever a patch claims.
constexpr uint32_t kMaxTables = 64;

bool Overlap(uint64_t start1, uint64_t length1, uint64_t start2, uint64_t length2)
{
    return start1 < start2 + length2 && start2 < start1 + length1;
}

bool Readable(const FrameSearchTable &table)
{
    return (table.pointerSize == 4 || table.pointerSize == 8) && table.count != 0
           && table.frameLength != 0;
}

bool ReadTable(ByteSource *source, FrameSearchTable *table)
{
    return source->ReadVarint(&table->pairs) && source->ReadVarint(&table->count)
           && source->ReadVarint(&table->base) && source->ReadVarint(&table->frames)
           && source->ReadVarint(&table->frameLength) && source->ReadVarint(&table->frameAddress)
           && source->ReadBytes(&table->pointerSize, 1) && Readable(*table);
}

bool Inside(const FrameSearchTable &table, size_t size)
{
    return uint64_t(table.pairs) + FrameSearchTableBytes(table) <= size
           && uint64_t(table.frames) + table.frameLength <= size;
}

void PutLE32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

uint64_t FrameSearchTableBytes(const FrameSearchTable &table)
{
    return uint64_t(table.count) * kPairSize;
}

bool RecomputedFrameTables::TablesApart() const
{
    for (const FrameSearchTable &table : m_Tables) {
        for (const FrameSearchTable &other : m_Tables) {
            if (Overlap(table.pairs, FrameSearchTableBytes(table), other.frames, other.frameLength))
                return false;
            if (&table != &other
                && Overlap(table.pairs, FrameSearchTableBytes(table), other.pairs,
                           FrameSearchTableBytes(other)))
                return false;
        }
    }
    return true;
}

Status RecomputedFrameTables::Read(ByteSource *source)
{
    m_Tables.Clear();
    const Status status = ReadZeroedRanges(source, &m_OldRanges);
    if (status != StatusOk)
        return status;
    uint32_t count = 0;
    if (!source->ReadVarint(&count) || count > kMaxTables)
        return StatusBadHeader;
    for (uint32_t i = 0; i < count; ++i) {
        FrameSearchTable table{};
        if (!ReadTable(source, &table))
            return StatusBadHeader;
        if (!m_Tables.Push(table))
            return StatusGeneralError;
    }
    return TablesApart() ? StatusOk : StatusBadHeader;
}

bool RecomputedFrameTables::Write(ByteSink *sink) const
{
    if (m_Tables.Size() > kMaxTables || !TablesApart() || !WriteZeroedRanges(m_OldRanges, sink))
        return false;
    bool written = sink->WriteSizeVarint(m_Tables.Size());
    for (const FrameSearchTable &table : m_Tables) {
        if (!Readable(table))
            return false;
        written = written && sink->WriteVarint(table.pairs) && sink->WriteVarint(table.count)
                  && sink->WriteVarint(table.base) && sink->WriteVarint(table.frames)
                  && sink->WriteVarint(table.frameLength) && sink->WriteVarint(table.frameAddress)
                  && sink->WriteBytes(&table.pointerSize, 1);
    }
    return written;
}

Status RecomputedFrameTables::ZeroOld(uint8_t *data, size_t size) const
{
    return ZeroRanges(m_OldRanges, data, size);
}

Status RecomputedFrameTables::ZeroSlots(uint8_t *data, size_t size) const
{
    for (const FrameSearchTable &table : m_Tables) {
        if (!Inside(table, size))
            return StatusBadBase;
    }
    for (const FrameSearchTable &table : m_Tables)
        std::memset(data + table.pairs, 0, FrameSearchTableBytes(table));
    return StatusOk;
}

Status RecomputedFrameTables::Recompute(uint8_t *data, size_t size) const
{
    for (const FrameSearchTable &table : m_Tables) {
        if (!Inside(table, size))
            return StatusBadBase;
    }
    GrowableArray<FrameSearchEntry> entries;
    for (const FrameSearchTable &table : m_Tables) {
        const FrameSection section{data + table.frames, table.frameLength, table.frameAddress,
                                   table.pointerSize, table.base};
        entries.Clear();
        // One more than the table holds is enough to tell that the section does not fit it.
        if (!FindFrameSearchEntries(section, size_t(table.count) + 1, &entries)
            || entries.Size() != table.count)
            return StatusBadCrc;
        uint8_t *pair = data + table.pairs;
        for (const FrameSearchEntry &entry : entries) {
            PutLE32(pair, entry.start);
            PutLE32(pair + 4, entry.entry);
            pair += kPairSize;
        }
    }
    return StatusOk;
}

} // namespace vxpatch
