/*
 * Plans which RELA sections of an x86-64 ELF image get their relative addends rewritten from their
 * slots. Section headers give the candidate tables, and program headers give the loadable segments
 * that map slot addresses to file offsets. A table is kept only if every entry's slot already
 * holds its addend; segments holding no slot of a kept table are then dropped. The searches return
 * false only when a Push fails; a malformed header simply finds nothing.
 */
#include "vxpatch/sidedata/make/elfrelativeaddends.h"

#include "vxpatch/disassemblers/imagebytes.h"

#include <cstring>
#include <utility>

namespace vxpatch {

namespace {

constexpr uint16_t kMachineX64 = 62;
constexpr uint32_t kRelocationRelative = 8;
constexpr uint32_t kRela = 4;
constexpr uint32_t kLoadable = 1;
constexpr size_t kMaxHeaders = 1024;

bool X64Image(const uint8_t *data, size_t size)
{
    // Checks for the ELF64 class, little-endian data, the x86-64 machine, and the entry sizes the
    // readers below assume: 64-byte section headers and 56-byte program headers.
    return size >= 64 && std::memcmp(data, "\x7F" "ELF", 4) == 0 && data[4] == 2 && data[5] == 1
           && ReadLE16(data + 18) == kMachineX64 && ReadLE16(data + 58) == 64
           && ReadLE16(data + 54) == 56;
}

// The RELA sections of entry size 24 that lie inside the file.
bool FindRelaSections(const uint8_t *data, size_t size, GrowableArray<RelativeTable> *tables)
{
    // The section table offset is at 40 and the count at 60. Too many headers, or a table outside
    // the file, means no table rather than an error.
    const uint64_t table = ReadLE64(data + 40);
    const size_t count = ReadLE16(data + 60);
    if (count > kMaxHeaders || !FitsIn(table, count * 64, size))
        return true;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *s = data + table + i * 64;
        const uint64_t offset = ReadLE64(s + 24), bytes = ReadLE64(s + 32);
        // A wrong entry size, or a section shorter than one entry, is skipped. The count rounds
        // down, so 100 bytes give 4 entries of 24 and the trailing 4 bytes are left out. The 4 GiB
        // bound makes the 32-bit casts lossless.
        if (ReadLE32(s + 4) != kRela || ReadLE64(s + 56) != kRelaEntrySize || bytes < kRelaEntrySize
            || !FitsIn(offset, bytes, size) || offset + bytes > UINT32_MAX)
            continue;
        if (!tables->Push(RelativeTable{static_cast<uint32_t>(offset),
                                        static_cast<uint32_t>(bytes / kRelaEntrySize), kRelocationRelative}))
            return false;
    }
    return true;
}

bool FindSegments(const uint8_t *data, size_t size, GrowableArray<FileSegment> *segments)
{
    const uint64_t table = ReadLE64(data + 32);
    const size_t count = ReadLE16(data + 56);
    if (count > kMaxHeaders || !FitsIn(table, count * 56, size))
        return true;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *p = data + table + i * 56;
        // The segment's file offset is at 8, its address at 16 and its file size at 32. Using the
        // file size keeps each segment to bytes the file really holds.
        const uint64_t offset = ReadLE64(p + 8), address = ReadLE64(p + 16), bytes = ReadLE64(p + 32);
        if (ReadLE32(p) != kLoadable || !FitsIn(offset, bytes, size) || address + bytes > UINT32_MAX)
            continue;
        if (!segments->Push(FileSegment{static_cast<uint32_t>(address), static_cast<uint32_t>(offset),
                                        static_cast<uint32_t>(bytes)}))
            return false;
    }
    return true;
}

// Whether every relative entry of `table` holds its slot's value, and there is one at least.
bool AddendsAreSlots(const uint8_t *data, size_t size, const RelativeTable &table,
                     const GrowableArray<RelativeTable> &all, const GrowableArray<FileSegment> &segments)
{
    size_t found = 0;
    // Slots are resolved against all of the new file's RELA sections, so a slot inside any of them
    // rejects this table. found counts the visited entries, so a table with no relative entry is
    // rejected too.
    const bool slotValues = EachRelativeEntry(table, data, [&](const uint8_t *entry) {
        uint64_t slot = 0;
        ++found;
        // An entry's first word is its slot's address; the 8 bytes at that slot must equal the
        // stored addend.
        return AddendSlot(all, segments, entry, size, &slot)
               && ReadLE64(data + slot) == ReadLE64(entry + kRelaAddendField);
    });
    return slotValues && found != 0;
}

// Drops the segments that hold none of the tables' slots: each costs the patch its bytes.
bool KeepSegmentsInUse(const uint8_t *data, size_t size, RecomputedAddends *addends)
{
    GrowableArray<FileSegment> used;
    for (const FileSegment &segment : addends->Segments()) {
        // Putting the segment alone in a list lets SlotInFile answer whether this segment in
        // particular holds the slot.
        GrowableArray<FileSegment> one;
        bool holds = false;
        if (!one.Push(segment))
            return false;
        // Stops at the first entry whose slot the segment holds.
        for (const RelativeTable &table : addends->Tables()) {
            // The callback returns false when the slot lies in the segment, so a false walk means
            // the segment is in use. Once holds is true, the || skips the remaining tables.
            holds = holds || !EachRelativeEntry(table, data, [&](const uint8_t *entry) {
                uint64_t slot = 0;
                return !SlotInFile(one, ReadLE64(entry), size, &slot);
            });
        }
        if (holds && !used.Push(segment))
            return false;
    }
    addends->Segments() = std::move(used);
    return true;
}

} // namespace

bool PlanRecomputedAddends(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                           size_t newSize, RecomputedAddends *addends)
{
    // A new file that is not an x86-64 ELF image plans nothing and still succeeds.
    if (!X64Image(newData, newSize))
        return true;
    GrowableArray<RelativeTable> found;
    // Segments go straight into addends, because AddendsAreSlots needs them for every table.
    if (!FindRelaSections(newData, newSize, &found) || !FindSegments(newData, newSize, &addends->Segments()))
        return false;
    for (const RelativeTable &table : found) {
        // Each table is judged on its own. A table that fails stays out, and its bytes remain in
        // the patch.
        if (AddendsAreSlots(newData, newSize, table, found, addends->Segments())
            && !addends->Tables().Push(table))
            return false;
    }
    // With no table kept, the segments are cleared too, leaving addends empty.
    if (addends->Tables().Empty()) {
        addends->Segments().Clear();
        return true;
    }
    // All of the old file's RELA sections are recorded without checking their addends. An old file
    // that is not x86-64 ELF adds none.
    return KeepSegmentsInUse(newData, newSize, addends)
           && (!X64Image(oldData, oldSize) || FindRelaSections(oldData, oldSize, &addends->OldTables()));
}

} // namespace vxpatch
