#include "vxpatch/sidedata/relativeaddends.h"

#include "vxpatch/disassemblers/imagebytes.h"

#include <cstring>

namespace vxpatch {

namespace {

constexpr size_t kEntrySize = 24;
constexpr size_t kAddendField = 16;
constexpr size_t kSlotSize = 8;
// An image has a few relocation sections and about ten segments; the bounds keep the checks
// that compare every pair of tables, and the lookup of every slot, cheap whatever a patch
// claims.
constexpr uint32_t kMaxTables = 64;
constexpr uint32_t kMaxSegments = 64;

bool Overlap(uint64_t start1, uint64_t length1, uint64_t start2, uint64_t length2)
{
    return start1 < start2 + length2 && start2 < start1 + length1;
}

bool ReadTables(ByteSource *source, GrowableArray<RelativeTable> *tables)
{
    uint32_t count = 0;
    if (!source->ReadVarint(&count) || count > kMaxTables)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        RelativeTable table{};
        if (!source->ReadVarint(&table.offset) || !source->ReadVarint(&table.count)
            || !source->ReadVarint(&table.type) || table.count == 0 || !tables->Push(table))
            return false;
    }
    return true;
}

bool WriteTables(const GrowableArray<RelativeTable> &tables, ByteSink *sink)
{
    bool written = tables.Size() <= kMaxTables && sink->WriteSizeVarint(tables.Size());
    for (const RelativeTable &table : tables)
        written = written && table.count != 0 && sink->WriteVarint(table.offset)
                  && sink->WriteVarint(table.count) && sink->WriteVarint(table.type);
    return written;
}

bool TablesApart(const GrowableArray<RelativeTable> &tables)
{
    for (const RelativeTable &table : tables) {
        for (const RelativeTable &other : tables) {
            if (&table != &other
                && Overlap(table.offset, RelativeTableBytes(table), other.offset,
                           RelativeTableBytes(other)))
                return false;
        }
    }
    return true;
}

Status ZeroTables(const GrowableArray<RelativeTable> &tables, uint8_t *data, size_t size)
{
    for (const RelativeTable &table : tables) {
        if (uint64_t(table.offset) + RelativeTableBytes(table) > size)
            return StatusBadBase;
    }
    for (const RelativeTable &table : tables) {
        uint8_t *entry = data + table.offset;
        for (uint32_t i = 0; i < table.count; ++i, entry += kEntrySize) {
            if (ReadLE64(entry + 8) == table.type)
                std::memset(entry + kAddendField, 0, kSlotSize);
        }
    }
    return StatusOk;
}

bool InsideTable(const GrowableArray<RelativeTable> &tables, uint64_t offset)
{
    for (const RelativeTable &table : tables) {
        if (Overlap(offset, kSlotSize, table.offset, RelativeTableBytes(table)))
            return true;
    }
    return false;
}

} // namespace

uint64_t RelativeTableBytes(const RelativeTable &table)
{
    return uint64_t(table.count) * kEntrySize;
}

size_t RelativeEntries(const GrowableArray<RelativeTable> &tables, const uint8_t *data)
{
    size_t count = 0;
    for (const RelativeTable &table : tables) {
        const uint8_t *entry = data + table.offset;
        for (uint32_t i = 0; i < table.count; ++i, entry += kEntrySize)
            count += ReadLE64(entry + 8) == table.type;
    }
    return count;
}

bool SlotInFile(const GrowableArray<FileSegment> &segments, uint64_t address, size_t size,
                uint64_t *offset)
{
    for (const FileSegment &segment : segments) {
        if (address >= segment.address && address - segment.address < segment.size
            && segment.size - (address - segment.address) >= kSlotSize) {
            *offset = segment.offset + (address - segment.address);
            return FitsIn(*offset, kSlotSize, size);
        }
    }
    return false;
}

Status RecomputedAddends::Read(ByteSource *source)
{
    m_OldTables.Clear();
    m_Tables.Clear();
    m_Segments.Clear();
    uint32_t count = 0;
    if (!ReadTables(source, &m_OldTables) || !ReadTables(source, &m_Tables)
        || !source->ReadVarint(&count) || count > kMaxSegments)
        return StatusBadHeader;
    for (uint32_t i = 0; i < count; ++i) {
        FileSegment segment{};
        if (!source->ReadVarint(&segment.address) || !source->ReadVarint(&segment.offset)
            || !source->ReadVarint(&segment.size) || !m_Segments.Push(segment))
            return StatusBadHeader;
    }
    return Apart() ? StatusOk : StatusBadHeader;
}

bool RecomputedAddends::Apart() const
{
    return TablesApart(m_OldTables) && TablesApart(m_Tables);
}

bool RecomputedAddends::Write(ByteSink *sink) const
{
    if (!Apart() || m_Segments.Size() > kMaxSegments || !WriteTables(m_OldTables, sink)
        || !WriteTables(m_Tables, sink) || !sink->WriteSizeVarint(m_Segments.Size()))
        return false;
    bool written = true;
    for (const FileSegment &segment : m_Segments)
        written = written && sink->WriteVarint(segment.address) && sink->WriteVarint(segment.offset)
                  && sink->WriteVarint(segment.size);
    return written;
}

Status RecomputedAddends::ZeroOld(uint8_t *data, size_t size) const
{
    return ZeroTables(m_OldTables, data, size);
}

Status RecomputedAddends::ZeroNew(uint8_t *data, size_t size) const
{
    return ZeroTables(m_Tables, data, size);
}

Status RecomputedAddends::Recompute(uint8_t *data, size_t size) const
{
    for (const RelativeTable &table : m_Tables) {
        if (uint64_t(table.offset) + RelativeTableBytes(table) > size)
            return StatusBadBase;
    }
    for (const RelativeTable &table : m_Tables) {
        uint8_t *entry = data + table.offset;
        for (uint32_t i = 0; i < table.count; ++i, entry += kEntrySize) {
            uint64_t slot = 0;
            if (ReadLE64(entry + 8) != table.type)
                continue;
            // A slot among the entries would be read before or after its own addend is
            // written, depending on the order; no linker puts one there.
            if (!SlotInFile(m_Segments, ReadLE64(entry), size, &slot) || InsideTable(m_Tables, slot))
                return StatusBadCrc;
            std::memcpy(entry + kAddendField, data + slot, kSlotSize);
        }
    }
    return StatusOk;
}

} // namespace vxpatch
