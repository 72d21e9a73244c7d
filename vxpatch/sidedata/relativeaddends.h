// Addends of relative relocations that a format-2 patch leaves out of the new file and the
// applier reads back from the slots they relocate. An x86-64 shared library lists every
// pointer it holds (vtables, string tables, the GOT) as a RELA entry whose addend is the
// pointer's own value, which the linker also writes into the slot; when code moves, both
// change, and a diff pays twice. The maker zeroes the addends of those entries in both files,
// makes the patch between the copies and records where the tables are and how addresses map
// to the file; the applier zeroes the old file the same way, applies the rest and copies each
// slot into its entry's addend. The maker uses this only for tables whose every such entry
// holds its slot's value, and the patch's target checksum still checks the whole result.
//
// Layout, after the header's form field: unsigned varint count of old tables, then per table
// its offset, entry count and relocation type; unsigned varint count of new tables, the same
// per table; unsigned varint count of segments, then per segment its address, file offset
// and file size (all unsigned varints; addresses are below 4 GiB). Entries are ELF64 RELA
// entries of 24 bytes: slot address, type and symbol, addend.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// A RELA section whose entries of `type` have their addends recomputed.
struct RelativeTable {
    uint32_t offset;
    uint32_t count;
    uint32_t type;
};

// Where the image maps addresses in the file: [address, address + size) to [offset, ...).
struct FileSegment {
    uint32_t address;
    uint32_t offset;
    uint32_t size;
};

constexpr size_t kRelaEntrySize = 24;
constexpr size_t kRelaAddendField = 16;

uint64_t RelativeTableBytes(const RelativeTable &table);

class RecomputedAddends {
public:
    GrowableArray<RelativeTable> &OldTables() { return m_OldTables; }
    GrowableArray<RelativeTable> &Tables() { return m_Tables; }
    GrowableArray<FileSegment> &Segments() { return m_Segments; }
    const GrowableArray<RelativeTable> &OldTables() const { return m_OldTables; }
    const GrowableArray<RelativeTable> &Tables() const { return m_Tables; }
    const GrowableArray<FileSegment> &Segments() const { return m_Segments; }
    bool Empty() const { return m_OldTables.Empty() && m_Tables.Empty(); }

    // StatusBadHeader for a layout that cannot be read or tables that overlap (each other's
    // entries would be both read and written).
    Status Read(ByteSource *source);
    bool Write(ByteSink *sink) const;

    // Zeroes the addends of the old tables' entries in place; StatusBadBase when a table lies
    // outside `size` bytes.
    Status ZeroOld(uint8_t *data, size_t size) const;
    // The same for the new tables.
    Status ZeroNew(uint8_t *data, size_t size) const;
    // Writes every new table's addends from their slots; StatusBadBase when a table lies
    // outside `size` bytes, StatusBadCrc when an entry has no slot AddendSlot accepts (the
    // file made is not the one the patch was made for).
    Status Recompute(uint8_t *data, size_t size) const;

private:
    bool Apart() const;

    GrowableArray<RelativeTable> m_OldTables;
    GrowableArray<RelativeTable> m_Tables;
    GrowableArray<FileSegment> m_Segments;
};

// Calls `each` with every entry of `table` in `data` (const or not) whose type is the
// table's, for as long as it returns true; false when it stopped there. The table lies
// inside `data`.
template <class Byte, class Each>
bool EachRelativeEntry(const RelativeTable &table, Byte *data, Each each)
{
    Byte *entry = data + table.offset;
    for (uint32_t i = 0; i < table.count; ++i, entry += kRelaEntrySize) {
        if (ReadLE64(entry + 8) == table.type && !each(entry))
            return false;
    }
    return true;
}

// The entries of the tables whose addends are recomputed, as `data` holds them.
size_t RelativeEntries(const GrowableArray<RelativeTable> &tables, const uint8_t *data);

// The file offset of the 8-byte slot at `address`, when a segment holds it in the file.
bool SlotInFile(const GrowableArray<FileSegment> &segments, uint64_t address, size_t size,
                uint64_t *offset);

// The file offset of the slot whose value `entry`'s addend takes: false when no segment holds
// it in the file, or when it lies among the entries of `tables`, where it would be read before
// or after its own addend is written, depending on the order (no linker puts one there).
bool AddendSlot(const GrowableArray<RelativeTable> &tables,
                const GrowableArray<FileSegment> &segments, const uint8_t *entry, size_t size,
                uint64_t *slot);

} // namespace vxpatch
