/*
 * Locates the .eh_frame_hdr and .eh_frame sections of a little-endian ELF file through its section
 * headers and reads the search table header into a FrameSearchTable of 32-bit offsets and
 * addresses. ReadImage must succeed before any Image accessor is used, since only it checks that
 * the section header table lies inside the file. FindFrameSearchTable can compare the stored pairs
 * with the ones derived from .eh_frame, and PlanRecomputedFrameTables searches the new file first
 * and the old one only after that.
 */
#include "vxpatch/sidedata/make/elfframetables.h"

#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/sidedata/framesearch.h"

#include <cstring>

namespace vxpatch {

namespace {

constexpr uint8_t kClass32 = 1;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kLittleEndian = 1;
constexpr uint32_t kProgBits = 1;
constexpr uint8_t kHeaderVersion = 1;
constexpr uint8_t kCountEncoding = 0x03; // unsigned 32-bit
constexpr uint8_t kTableEncoding = 0x3B; // signed 32-bit, relative to the header
constexpr size_t kHeaderSize = 12;       // with a 4-byte frame pointer and count
constexpr size_t kMaxSections = 0xFFFF;

struct Section {
    uint32_t type;
    uint64_t address, offset, size;
};

// The ELF header fields the search needs; false for anything but a little-endian ELF.
struct Image {
    const uint8_t *data;
    size_t size;
    bool is64;
    uint64_t sectionTable;
    size_t sectionCount;
    size_t names; // index of the section of section names

    // Section header entries are 64 bytes in ELF64 and 40 in ELF32. In ELF64 the type, address,
    // offset and size sit at 4, 16, 24 and 32; in ELF32 they sit at 4, 12, 16 and 20. Example:
    // entry 3 of a 64-bit table at 0x1000 starts at 0x10C0.
    Section SectionAt(size_t index) const
    {
        const uint8_t *s = data + sectionTable + index * (is64 ? 64 : 40);
        if (is64)
            return {ReadLE32(s + 4), ReadLE64(s + 16), ReadLE64(s + 24), ReadLE64(s + 32)};
        return {ReadLE32(s + 4), ReadLE32(s + 12), ReadLE32(s + 16), ReadLE32(s + 20)};
    }
    // The name is the first word of either layout: an offset into the section-name section.
    uint32_t NameAt(size_t index) const
    {
        return ReadLE32(data + sectionTable + index * (is64 ? 64 : 40));
    }
};

bool ReadImage(const uint8_t *data, size_t size, Image *image)
{
    // 52 bytes is the ELF32 header size; byte 4 holds the class and byte 5 the data encoding.
    if (size < 52 || std::memcmp(data, "\x7F" "ELF", 4) != 0 || data[5] != kLittleEndian
        || (data[4] != kClass32 && data[4] != kClass64))
        return false;
    image->data = data;
    image->size = size;
    image->is64 = data[4] == kClass64;
    // An ELF64 header takes 64 bytes, and the 64-bit field reads below need all of them.
    if (image->is64 && size < 64)
        return false;
    const size_t entrySize = image->is64 ? 64 : 40;
    image->sectionTable = image->is64 ? ReadLE64(data + 40) : ReadLE32(data + 32);
    image->sectionCount = ReadLE16(data + (image->is64 ? 60 : 48));
    image->names = ReadLE16(data + (image->is64 ? 62 : 50));
    // The declared entry size must match the layout SectionAt assumes, the name-section index must
    // name a real section, and the whole header table must lie in the file; after this, SectionAt
    // and NameAt read only inside it.
    return ReadLE16(data + (image->is64 ? 58 : 46)) == entrySize && image->sectionCount <= kMaxSections
           && image->names < image->sectionCount
           && FitsIn(image->sectionTable, image->sectionCount * entrySize, size);
}

// The section called `name`, holding data that lies inside the file and below 4 GiB.
bool FindSection(const Image &image, const char *name, Section *found)
{
    const Section names = image.SectionAt(image.names);
    if (!FitsIn(names.offset, names.size, image.size))
        return false;
    // Comparing the terminating NUL too makes the match exact, so ".eh_frame" does not match
    // ".eh_frame_hdr".
    const size_t length = std::strlen(name) + 1;
    for (size_t i = 0; i < image.sectionCount; ++i) {
        const uint32_t at = image.NameAt(i);
        if (!FitsIn(at, length, names.size)
            || std::memcmp(image.data + names.offset + at, name, length) != 0)
            continue;
        *found = image.SectionAt(i);
        // The first section with the name decides: if it is not PROGBITS or lies outside the file,
        // the search fails without trying later sections. The 4 GiB bound lets callers cast its
        // offset and size to 32 bits without loss.
        return found->type == kProgBits && FitsIn(found->offset, found->size, image.size)
               && found->offset + found->size <= UINT32_MAX;
    }
    return false;
}

bool Verified(const uint8_t *data, const FrameSearchTable &table)
{
    GrowableArray<FrameSearchEntry> entries;
    if (!DeriveFrameSearchEntries(data, table, &entries))
        return false;
    // Derived entries are compared in order with the stored 8-byte pairs, each a little-endian
    // start then entry. Any difference, or a failed derivation, leaves the table unverified.
    const uint8_t *pair = data + table.pairs;
    for (const FrameSearchEntry &entry : entries) {
        if (ReadLE32(pair) != entry.start || ReadLE32(pair + 4) != entry.entry)
            return false;
        pair += 8;
    }
    return true;
}

} // namespace

bool FindFrameSearchTable(const uint8_t *data, size_t size, FoundTables which,
                          FrameSearchTable *table)
{
    Image image;
    Section header, frames;
    if (!ReadImage(data, size, &image) || !FindSection(image, ".eh_frame_hdr", &header)
        || !FindSection(image, ".eh_frame", &frames) || header.size < kHeaderSize
        || frames.size == 0)
        return false;
    const uint8_t *h = data + header.offset;
    // Only the low nibble is checked. 0x03 and 0x0B are both 4-byte value formats, so the pointer
    // fills exactly the 4 bytes kHeaderSize allows, whatever its high nibble holds.
    const uint8_t pointerFormat = h[1] & 0x0F;
    if (h[0] != kHeaderVersion || (pointerFormat != 0x03 && pointerFormat != 0x0B)
        || h[2] != kCountEncoding || h[3] != kTableEncoding)
        return false;
    // The count follows the 4 header bytes and the 4-byte frame pointer, and the pairs start right
    // after it.
    table->count = ReadLE32(h + 8);
    table->pairs = static_cast<uint32_t>(header.offset + kHeaderSize);
    table->base = static_cast<uint32_t>(header.address);
    table->frames = static_cast<uint32_t>(frames.offset);
    table->frameLength = static_cast<uint32_t>(frames.size);
    table->frameAddress = static_cast<uint32_t>(frames.address);
    table->pointerSize = image.is64 ? 8 : 4;
    // A table with no entries is not found. The subtraction cannot wrap, because header.size was
    // already checked against kHeaderSize.
    if (table->count == 0 || FrameSearchTableBytes(*table) > header.size - kHeaderSize)
        return false;
    // With FoundTables::All the pairs are taken as read and not compared with .eh_frame.
    return which == FoundTables::All || Verified(data, *table);
}

bool PlanRecomputedFrameTables(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                               size_t newSize, RecomputedFrameTables *tables)
{
    FrameSearchTable found{}, old{};
    // Without a verified table in the new file, nothing is recorded, not even the old file's
    // range, and that is not a failure.
    if (!FindFrameSearchTable(newData, newSize, FoundTables::Verified, &found))
        return true;
    if (!tables->Tables().Push(found))
        return false;
    if (!FindFrameSearchTable(oldData, oldSize, FoundTables::All, &old))
        return true;
    // The old table's pairs become one zeroed range of FrameSearchTableBytes(old) bytes.
    return tables->OldRanges().Push(
        ZeroedRange{old.pairs, static_cast<uint32_t>(FrameSearchTableBytes(old))});
}

} // namespace vxpatch
