/*
 * Finds the page hash tables of Mach-O code signatures, in a thin image or in each slice of a
 * universal file. The path runs FindPageHashTables, then AddThin for the code signature load
 * command, then AddSignature for the super blob index, then ReadDirectory for the code directory
 * fields. Verified can additionally rehash every page against its stored slot.
 * PlanRecomputedHashes keeps the verified tables of the new file and records the hash byte ranges
 * of the old file's tables to be zeroed. Malformed structures are skipped; a false result only
 * means memory ran out.
 */
#include "vxpatch/sidedata/make/codesignatures.h"

#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/disassemblers/macholoadcommands.h"

#include <algorithm>
#include <cstring>

namespace vxpatch {

namespace {

// The universal header is read big-endian, while the thin Mach-O header is read little-endian.
constexpr uint32_t kUniversalMagic = 0xCAFEBABE;
// This cap bounds the work done on a universal header whatever slice count it claims.
constexpr uint32_t kMaxUniversalSlices = 32;
constexpr uint32_t kMacho32Magic = 0xFEEDFACE;
constexpr uint32_t kMacho64Magic = 0xFEEDFACF;
constexpr uint32_t kCodeSignatureCommand = 0x1D;
constexpr uint32_t kSuperBlobMagic = 0xFADE0CC0;
constexpr uint32_t kCodeDirectoryMagic = 0xFADE0C02;
// Slot types of the signature's index that hold a code directory: the first, and the
// alternates that carry the same pages under other digests.
constexpr uint32_t kCodeDirectorySlot = 0;
// The alternate directories occupy slots 0x1000 through 0x1004.
constexpr uint32_t kFirstAlternateSlot = 0x1000;
constexpr uint32_t kAlternateSlots = 5;
// Code directory fields, by offset.
constexpr size_t kDirectoryHeader = 44;
constexpr size_t kVersionField = 8;
constexpr size_t kHashOffsetField = 16;
constexpr size_t kCodeSlotsField = 28;
constexpr size_t kCodeLimitField = 32;
constexpr size_t kHashSizeField = 36;
constexpr size_t kHashTypeField = 37;
constexpr size_t kPageSizeField = 39;
// The scatter field is only checked when the version has it and the directory is long enough to
// hold it.
constexpr uint32_t kScatterVersion = 0x20100;
constexpr size_t kScatterField = 44;
// A nonzero 64-bit code limit is refused because the table keeps a 32-bit limit.
constexpr uint32_t kCodeLimit64Version = 0x20300;
constexpr size_t kCodeLimit64Field = 56;

uint32_t ReadBE32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// A slice of the file: [offset, offset + size).
struct Slice {
    size_t offset;
    size_t size;
};

// The fields of a code directory that the table needs; the directory is `length` bytes at
// `directory`, which lies inside the slice.
bool ReadDirectory(const uint8_t *directory, size_t length, PageHashTable *table,
                   uint64_t *slotsInDirectory)
{
    if (length < kDirectoryHeader || ReadBE32(directory) != kCodeDirectoryMagic)
        return false;
    const uint32_t version = ReadBE32(directory + kVersionField);
    // Directories that hash a scatter list are refused rather than guessed at.
    if (version >= kScatterVersion && length >= kScatterField + 4
        && ReadBE32(directory + kScatterField) != 0)
        return false;
    if (version >= kCodeLimit64Version && length >= kCodeLimit64Field + 8
        && (ReadBE32(directory + kCodeLimit64Field) | ReadBE32(directory + kCodeLimit64Field + 4)))
        return false;
    if (!PageDigestOfType(directory[kHashTypeField], &table->digest)
        || directory[kHashSizeField] != PageDigestSize(table->digest))
        return false;
    // pageShift is the log2 of the page size; the accepted range of 9 to 20 means pages from 512
    // bytes to 1 MiB.
    table->pageShift = directory[kPageSizeField];
    table->codeLimit = ReadBE32(directory + kCodeLimitField);
    *slotsInDirectory = ReadBE32(directory + kHashOffsetField);
    const uint32_t slots = ReadBE32(directory + kCodeSlotsField);
    // The directory's own slot count must equal the one derived from the code limit and page size,
    // and all slots must fit in the directory's length.
    return table->pageShift >= 9 && table->pageShift <= 20 && table->codeLimit != 0
           && PageHashSlotCount(*table) == slots
           && FitsIn(*slotsInDirectory, PageHashSlotBytes(*table), length);
}

// Recomputes each page's digest and compares it with the stored slot, failing on the first
// mismatch.
bool Verified(const uint8_t *data, const PageHashTable &table)
{
    const size_t digestSize = PageDigestSize(table.digest);
    const uint64_t slots = PageHashSlotCount(table);
    uint8_t digest[kMaxPageDigestSize];
    for (uint64_t i = 0; i < slots; ++i) {
        ComputePageHash(table, data, i, digest);
        if (std::memcmp(digest, data + table.slots + i * digestSize, digestSize) != 0)
            return false;
    }
    return true;
}

// The tables of the signature blob at [blob, blob + blobSize) of the slice.
bool AddSignature(const uint8_t *data, const Slice &slice, size_t blob, size_t blobSize,
                  FoundTables which, GrowableArray<PageHashTable> *tables)
{
    const uint8_t *super = data + slice.offset + blob;
    // A blob that is not a super blob yields no tables, which is not an error.
    if (blobSize < 12 || ReadBE32(super) != kSuperBlobMagic)
        return true;
    const uint32_t count = ReadBE32(super + 8);
    // The loop stops at the first index entry that falls outside the blob, so an oversized count
    // is harmless.
    for (uint32_t i = 0; i < count && FitsIn(12 + uint64_t(i) * 8, 8, blobSize); ++i) {
        const uint32_t type = ReadBE32(super + 12 + i * 8);
        const uint32_t offset = ReadBE32(super + 16 + i * 8);
        const bool directory = type == kCodeDirectorySlot
                               || (type >= kFirstAlternateSlot
                                   && type < kFirstAlternateSlot + kAlternateSlots);
        if (!directory || !FitsIn(offset, 8, blobSize))
            continue;
        // The length claimed in the header is clamped to the bytes left in the blob. For example,
        // a blob of 4096 bytes with a directory at offset 4000 claiming 200 bytes yields 96.
        const uint32_t length = std::min<uint64_t>(ReadBE32(super + offset + 4), blobSize - offset);
        PageHashTable table{};
        uint64_t slots = 0;
        // The table stores 32-bit file offsets, so slices or slot positions beyond 2^32 are
        // skipped, as are code limits past the slice.
        if (!ReadDirectory(super + offset, length, &table, &slots)
            || table.codeLimit > slice.size || slice.offset > UINT32_MAX
            || slice.offset + blob + offset + slots > UINT32_MAX)
            continue;
        // Pages are hashed from the start of the slice, while the slots position is the absolute
        // file offset of the first hash.
        table.codeStart = static_cast<uint32_t>(slice.offset);
        table.slots = static_cast<uint32_t>(slice.offset + blob + offset + slots);
        if (which == FoundTables::Verified && !Verified(data, table))
            continue;
        if (!tables->Push(table))
            return false;
    }
    return true;
}

bool AddThin(const uint8_t *data, const Slice &slice, FoundTables which,
             GrowableArray<PageHashTable> *tables)
{
    const uint8_t *image = data + slice.offset;
    if (slice.size < 32)
        return true;
    const uint32_t magic = ReadLE32(image);
    if (magic != kMacho32Magic && magic != kMacho64Magic)
        return true;
    // The mach header is 28 bytes for 32-bit images and 32 for 64-bit ones; its command count sits
    // at offset 16.
    const size_t header = magic == kMacho64Magic ? 32 : 28;
    const char *failure = nullptr;
    bool found = false;
    uint32_t blob = 0, blobSize = 0;
    WalkLoadCommands(image, slice.size, header, ReadLE32(image + 16), &failure,
                     [&](uint32_t type, const uint8_t *command, uint32_t size) {
                         // Returning false stops the walk at the first code signature command,
                         // whose data offset and size within the slice are at bytes 8 and 12.
                         if (type != kCodeSignatureCommand || size < 16)
                             return true;
                         blob = ReadLE32(command + 8);
                         blobSize = ReadLE32(command + 12);
                         found = true;
                         return false;
                     });
    // A missing command or a blob outside the slice means no tables, not a failure.
    if (!found || !FitsIn(blob, blobSize, slice.size))
        return true;
    return AddSignature(data, slice, blob, blobSize, which, tables);
}

} // namespace

bool FindPageHashTables(const uint8_t *data, size_t size, FoundTables which,
                        GrowableArray<PageHashTable> *tables)
{
    // A file of fewer than 8 bytes cannot hold a magic number and a slice count.
    if (size < 8)
        return true;
    if (ReadBE32(data) != kUniversalMagic)
        return AddThin(data, Slice{0, size}, which, tables);
    const uint32_t count = ReadBE32(data + 4);
    for (uint32_t i = 0; i < count && i < kMaxUniversalSlices; ++i) {
        // Each slice entry is 20 bytes, starting at offset 8; the slice's offset and size are at
        // bytes 8 and 12 of the entry.
        const uint64_t entry = 8 + uint64_t(i) * 20;
        if (!FitsIn(entry, 20, size))
            break;
        const Slice slice{ReadBE32(data + entry + 8), ReadBE32(data + entry + 12)};
        // Slices that lie outside the file are skipped, while a memory failure aborts the whole
        // search.
        if (FitsIn(slice.offset, slice.size, size) && !AddThin(data, slice, which, tables))
            return false;
    }
    return true;
}

bool PlanRecomputedHashes(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                          size_t newSize, RecomputedHashes *hashes)
{
    GrowableArray<PageHashTable> oldTables;
    // Only verified tables of the new file are recomputed, but every table found in the old file
    // is zeroed.
    if (!FindPageHashTables(newData, newSize, FoundTables::Verified, &hashes->Tables())
        || !FindPageHashTables(oldData, oldSize, FoundTables::All, &oldTables))
        return false;
    // With nothing to recompute, no old ranges are recorded either.
    if (hashes->Tables().Empty())
        return true;
    std::sort(oldTables.begin(), oldTables.end(),
              [](const PageHashTable &a, const PageHashTable &b) { return a.slots < b.slots; });
    uint64_t end = 0;
    for (const PageHashTable &table : oldTables) {
        // Sorting by offset lets overlapping tables be dropped greedily. For example, a table of
        // 640 bytes at 1000 followed by one at 1200 keeps only the first, since 1200 is less than
        // 1640.
        if (table.slots < end)
            continue;
        const uint64_t bytes = PageHashSlotBytes(table);
        if (!hashes->OldRanges().Push(ZeroedRange{table.slots, static_cast<uint32_t>(bytes)}))
            return false;
        end = table.slots + bytes;
    }
    return true;
}

} // namespace vxpatch
