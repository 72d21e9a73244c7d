/*
 * Reads, writes and applies the relative-addend side data: three table lists, always handled in
 * the same order. The old tables' addends are zeroed, the new tables' addends are rewritten from
 * their slots, and the segments map slot addresses to file offsets. ZeroOld and ZeroNew clear
 * addend fields, while Recompute copies each slot's 8 bytes back into its entry. Each of them
 * checks the tables against the file's size before touching any byte.
 */
#include "vxpatch/sidedata/relativeaddends.h"

#include "vxpatch/sidedata/filespan.h"
#include "vxpatch/sidedata/tablelist.h"

#include <cstring>

namespace vxpatch {

namespace {

// A slot holds one 64-bit value, the width of the addend copied into and out of it.
constexpr size_t kSlotSize = 8;

// An image has a few relocation sections and about ten segments; the bounds keep the checks
// that compare every pair of tables, and the lookup of every slot, cheap whatever a patch
// claims.
struct RelativeTableKind {
    using Table = RelativeTable;

    static constexpr uint32_t kMaxTables = 64;

    static bool ReadTable(ByteSource *source, RelativeTable *table)
    {
        // An empty table is refused both on read and on write.
        return source->ReadVarint(&table->offset) && source->ReadVarint(&table->count)
               && source->ReadVarint(&table->type) && table->count != 0;
    }
    static bool WriteTable(const RelativeTable &table, ByteSink *sink)
    {
        return table.count != 0 && sink->WriteVarint(table.offset)
               && sink->WriteVarint(table.count) && sink->WriteVarint(table.type);
    }
    static FileSpan Written(const RelativeTable &table)
    {
        // The span covers the table's entries; these spans must stay apart and inside the file.
        return {table.offset, RelativeTableBytes(table)};
    }
    // Each slot is checked on its own as the addends are written (AddendSlot).
    static FileSpan Derived(const RelativeTable &) { return {0, 0}; }
};

struct FileSegmentKind {
    using Table = FileSegment;

    static constexpr uint32_t kMaxTables = 64;

    static bool ReadTable(ByteSource *source, FileSegment *segment)
    {
        return source->ReadVarint(&segment->address) && source->ReadVarint(&segment->offset)
               && source->ReadVarint(&segment->size);
    }
    static bool WriteTable(const FileSegment &segment, ByteSink *sink)
    {
        return sink->WriteVarint(segment.address) && sink->WriteVarint(segment.offset)
               && sink->WriteVarint(segment.size);
    }
};

Status ZeroAddends(const GrowableArray<RelativeTable> &tables, uint8_t *data, size_t size)
{
    // All tables are checked before any byte is cleared, so a bad table leaves data untouched.
    // Only each entry's addend field is zeroed.
    if (!TablesInside<RelativeTableKind>(tables, size))
        return StatusBadBase;
    for (const RelativeTable &table : tables) {
        EachRelativeEntry(table, data, [](uint8_t *entry) {
            std::memset(entry + kRelaAddendField, 0, kSlotSize);
            return true;
        });
    }
    return StatusOk;
}

} // namespace

uint64_t RelativeTableBytes(const RelativeTable &table)
{
    // The product is computed in 64 bits, so any 32-bit count times the entry size cannot wrap.
    return uint64_t(table.count) * kRelaEntrySize;
}

size_t RelativeEntries(const GrowableArray<RelativeTable> &tables, const uint8_t *data)
{
    size_t count = 0;
    for (const RelativeTable &table : tables) {
        // The callback never stops the walk, so every entry is counted.
        EachRelativeEntry(table, data, [&count](const uint8_t *) {
            ++count;
            return true;
        });
    }
    return count;
}

bool SlotInFile(const GrowableArray<FileSegment> &segments, uint64_t address, size_t size,
                uint64_t *offset)
{
    for (const FileSegment &segment : segments) {
        // The 8-byte room is tested by subtraction, so address + 8 cannot wrap. With a segment at
        // 0x1000 of 0x100 bytes, address 0x10FC is inside but leaves only 4 bytes, so it is
        // refused.
        if (address >= segment.address && address - segment.address < segment.size
            && segment.size - (address - segment.address) >= kSlotSize) {
            *offset = segment.offset + (address - segment.address);
            // The first segment holding the address decides. If its file offset does not fit the
            // file, the answer is false without trying later segments.
            return FitsIn(*offset, kSlotSize, size);
        }
    }
    return false;
}

bool AddendSlot(const GrowableArray<RelativeTable> &tables,
                const GrowableArray<FileSegment> &segments, const uint8_t *entry, size_t size,
                uint64_t *slot)
{
    if (!SlotInFile(segments, ReadLE64(entry), size, slot))
        return false;
    for (const RelativeTable &table : tables) {
        // A slot inside any table's entries would be read from bytes that zeroing and rewriting
        // change, so it is refused.
        if (Overlap(FileSpan{*slot, kSlotSize}, RelativeTableKind::Written(table)))
            return false;
    }
    return true;
}

Status RecomputedAddends::Read(ByteSource *source)
{
    m_OldTables.Clear();
    m_Tables.Clear();
    m_Segments.Clear();
    // The lists are read as old tables, new tables, then segments, the order Write uses.
    Status status = ReadTableList<RelativeTableKind>(source, &m_OldTables);
    if (status == StatusOk)
        status = ReadTableList<RelativeTableKind>(source, &m_Tables);
    if (status == StatusOk)
        status = ReadTableList<FileSegmentKind>(source, &m_Segments);
    if (status == StatusOk && !Apart())
        status = StatusBadHeader;
    return status;
}

bool RecomputedAddends::Apart() const
{
    // Each list is checked only against itself, since old and new tables lie in different files.
    // Segments are not checked.
    return TablesApart<RelativeTableKind>(m_OldTables) && TablesApart<RelativeTableKind>(m_Tables);
}

bool RecomputedAddends::Write(ByteSink *sink) const
{
    return Apart() && WriteTableList<RelativeTableKind>(m_OldTables, sink)
           && WriteTableList<RelativeTableKind>(m_Tables, sink)
           && WriteTableList<FileSegmentKind>(m_Segments, sink);
}

Status RecomputedAddends::ZeroOld(uint8_t *data, size_t size) const
{
    return ZeroAddends(m_OldTables, data, size);
}

Status RecomputedAddends::ZeroNew(uint8_t *data, size_t size) const
{
    return ZeroAddends(m_Tables, data, size);
}

Status RecomputedAddends::Recompute(uint8_t *data, size_t size) const
{
    if (!TablesInside<RelativeTableKind>(m_Tables, size))
        return StatusBadBase;
    for (const RelativeTable &table : m_Tables) {
        // A slot that no longer resolves means the file is not the one the patch was made for.
        // Addends of earlier tables stay rewritten when a later table fails.
        const bool written = EachRelativeEntry(table, data, [&](uint8_t *entry) {
            uint64_t slot = 0;
            if (!AddendSlot(m_Tables, m_Segments, entry, size, &slot))
                return false;
            std::memcpy(entry + kRelaAddendField, data + slot, kSlotSize);
            return true;
        });
        if (!written)
            return StatusBadCrc;
    }
    return StatusOk;
}

} // namespace vxpatch
