/*
 * Builds ELF, PE and Mach-O images by writing little-endian header fields into a zero-filled
 * vector of the image's fileSize; only the fields readers check are set and every other byte stays
 * zero. The PutLE helpers, PutBytes and the PE name copy write through vector::at, so a field
 * placed past fileSize throws std::out_of_range instead of growing the image. BuildElf and BuildPe
 * put their tables at fixed offsets derived from header sizes. BuildMacho lays its commands end to
 * end and fills in the command count and total size last.
 */
#include "imagebuilder.h"

#include <algorithm>

namespace vxtest {

// Writes the low byte first; PutLE32 and PutLE64 split their value into halves on top of this, so
// PutLE32(b, 0, 0x12345678) stores 78 56 34 12.
void PutLE16(Bytes &bytes, size_t offset, uint16_t value)
{
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void PutLE32(Bytes &bytes, size_t offset, uint32_t value)
{
    PutLE16(bytes, offset, static_cast<uint16_t>(value));
    PutLE16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

void PutLE64(Bytes &bytes, size_t offset, uint64_t value)
{
    PutLE32(bytes, offset, static_cast<uint32_t>(value));
    PutLE32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

// Copies the list in order starting at offset, for magic and identity bytes that are not a single
// number.
void PutBytes(Bytes &bytes, size_t offset, std::initializer_list<uint8_t> values)
{
    for (uint8_t value : values)
        bytes.at(offset++) = value;
}

// Header (52 or 64 bytes) plus one program header (32 or 56 bytes) per segment: a 32-bit image
// with one segment gives 52 + 32 = 84, and a 64-bit one gives 64 + 56 = 120.
size_t ElfSectionTableOffset(const ElfImage &image)
{
    return (image.is64 ? 64 : 52) + image.segments.size() * (image.is64 ? 56 : 32);
}

Bytes BuildElf(const ElfImage &image)
{
    Bytes bytes(image.fileSize);
    const bool w = image.is64;
    // Writes the magic, class 2 for 64-bit or 1 for 32-bit, little-endian data and identity
    // version 1; the rest of the 16-byte identity stays zero.
    PutBytes(bytes, 0, {0x7F, 'E', 'L', 'F', uint8_t(w ? 2 : 1), 1, 1});
    PutLE16(bytes, 16, image.type);
    PutLE16(bytes, 18, image.machine);
    // The version field sits at 20 in both widths, which is why ElfVersion can patch either one at
    // the same place.
    PutLE32(bytes, 20, 1);
    const size_t ph = w ? 64 : 52;
    const size_t sh = ElfSectionTableOffset(image);
    if (w) {
        // An empty list writes table offset 0 instead of a position. The entry sizes 56/64 and
        // 32/40 are the standard ones that ElfSectionEntrySize bends.
        PutLE64(bytes, 32, image.segments.empty() ? 0 : ph);
        PutLE64(bytes, 40, image.sections.empty() ? 0 : sh);
        PutLE16(bytes, 54, 56);
        PutLE16(bytes, 56, static_cast<uint16_t>(image.segments.size()));
        PutLE16(bytes, 58, 64);
        PutLE16(bytes, 60, static_cast<uint16_t>(image.sections.size()));
    } else {
        PutLE32(bytes, 28, image.segments.empty() ? 0 : static_cast<uint32_t>(ph));
        PutLE32(bytes, 32, image.sections.empty() ? 0 : static_cast<uint32_t>(sh));
        PutLE16(bytes, 42, 32);
        PutLE16(bytes, 44, static_cast<uint16_t>(image.segments.size()));
        PutLE16(bytes, 46, 40);
        PutLE16(bytes, 48, static_cast<uint16_t>(image.sections.size()));
    }
    // Only type, offset, address and the two sizes are written, with flags and alignment left
    // zero; the 32-bit layout truncates 64-bit values through the casts.
    for (size_t i = 0; i < image.segments.size(); ++i) {
        const ElfSegment &s = image.segments[i];
        if (w) {
            const size_t p = ph + i * 56;
            PutLE32(bytes, p, s.type);
            PutLE64(bytes, p + 8, s.offset);
            PutLE64(bytes, p + 16, s.vaddr);
            PutLE64(bytes, p + 32, s.filesz);
            PutLE64(bytes, p + 40, s.memsz);
        } else {
            const size_t p = ph + i * 32;
            PutLE32(bytes, p, s.type);
            PutLE32(bytes, p + 4, static_cast<uint32_t>(s.offset));
            PutLE32(bytes, p + 8, static_cast<uint32_t>(s.vaddr));
            PutLE32(bytes, p + 16, static_cast<uint32_t>(s.filesz));
            PutLE32(bytes, p + 20, static_cast<uint32_t>(s.memsz));
        }
    }
    // Type, flags, address, offset, size and entry size go to their per-width places; name, link,
    // info and alignment stay zero.
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const ElfSection &s = image.sections[i];
        if (w) {
            const size_t p = sh + i * 64;
            PutLE32(bytes, p + 4, s.type);
            PutLE64(bytes, p + 16, s.addr);
            PutLE64(bytes, p + 24, s.offset);
            PutLE64(bytes, p + 32, s.size);
            PutLE64(bytes, p + 56, s.entsize);
            PutLE64(bytes, p + 8, s.flags);
        } else {
            const size_t p = sh + i * 40;
            PutLE32(bytes, p + 4, s.type);
            PutLE32(bytes, p + 12, static_cast<uint32_t>(s.addr));
            PutLE32(bytes, p + 16, static_cast<uint32_t>(s.offset));
            PutLE32(bytes, p + 20, static_cast<uint32_t>(s.size));
            PutLE32(bytes, p + 36, static_cast<uint32_t>(s.entsize));
            PutLE32(bytes, p + 8, static_cast<uint32_t>(s.flags));
        }
    }
    return bytes;
}

size_t PeOptionalHeaderOffset()
{
    // The optional header follows the 4-byte signature and the 20-byte file header: 0x40 + 24 =
    // 88.
    return kPeHeader + 24;
}

Bytes BuildPe(const PeImage &image)
{
    Bytes bytes(image.fileSize);
    PutBytes(bytes, 0, {'M', 'Z'});
    PutLE32(bytes, 60, kPeHeader);
    PutBytes(bytes, kPeHeader, {'P', 'E', 0, 0});
    // The data directories start 96 bytes into a PE32 optional header and 112 into PE32+. With 16
    // entries of 8 bytes the header is 224 or 240 bytes, and the section table follows it, at 88 +
    // 224 = 312 for PE32.
    const size_t directories = image.plus ? 112 : 96;
    const uint16_t optionalSize = static_cast<uint16_t>(directories + 16 * 8);
    PutLE16(bytes, kPeHeader + 6, static_cast<uint16_t>(image.sections.size()));
    PutLE16(bytes, kPeHeader + 20, optionalSize);
    const size_t opt = PeOptionalHeaderOffset();
    PutLE16(bytes, opt, image.plus ? 0x20B : 0x10B);
    // In PE32+ the ImageBase is 8 bytes at 24; in PE32 it is 4 bytes at 28, because a 4-byte field
    // sits before it.
    if (image.plus)
        PutLE64(bytes, opt + 24, image.imageBase);
    else
        PutLE32(bytes, opt + 28, static_cast<uint32_t>(image.imageBase));
    PutLE32(bytes, opt + 56, image.sizeOfImage);
    // The directory count in the last 4 bytes before the directories is always 16, so shrinking
    // the header size, as PeDirectoryBeyondHeader does, leaves the count claiming more entries
    // than fit.
    PutLE32(bytes, opt + directories - 4, 16);
    // Directory 5, base relocations, lies 40 bytes into the table; its rva and size are copied as
    // given, which PeDirectoryTooBig uses to reach 0x10001 against a 0x10000 image.
    PutLE32(bytes, opt + directories + 5 * 8, image.relocRva);
    PutLE32(bytes, opt + directories + 5 * 8 + 4, image.relocSize);
    const size_t table = opt + optionalSize;
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const PeSection &s = image.sections[i];
        const size_t p = table + i * 40;
        // Names are cut at 8 characters, a name of exactly 8 gets no terminating zero, and shorter
        // names are zero-padded by the zero-filled vector.
        for (size_t k = 0; k < s.name.size() && k < 8; ++k)
            bytes.at(p + k) = static_cast<uint8_t>(s.name[k]);
        PutLE32(bytes, p + 8, s.virtualSize);
        PutLE32(bytes, p + 12, s.virtualAddress);
        PutLE32(bytes, p + 16, s.rawSize);
        PutLE32(bytes, p + 20, s.rawOffset);
    }
    return bytes;
}

Bytes BuildMacho(const MachoImage &image)
{
    Bytes bytes(image.fileSize);
    const bool w = image.is64;
    PutLE32(bytes, 0, w ? 0xFEEDFACF : 0xFEEDFACE);
    PutLE32(bytes, 4, image.cputype);
    PutLE32(bytes, 12, image.filetype);
    PutLE32(bytes, 16, static_cast<uint32_t>(image.segments.size()));
    // Commands begin right after the header, 32 bytes in for 64-bit or 28 for 32-bit, and p
    // advances by each command's size.
    size_t p = w ? 32 : 28;
    for (const MachoSegment &s : image.segments) {
        // A segment command is its head (72 or 56 bytes) plus one record (80 or 68) per section,
        // so a 64-bit segment with one section takes 152 bytes.
        const size_t head = w ? 72 : 56, each = w ? 80 : 68;
        const uint32_t size = static_cast<uint32_t>(head + each * s.sections.size());
        PutLE32(bytes, p, w ? 25 : 1);
        PutLE32(bytes, p + 4, size);
        if (w) {
            PutLE64(bytes, p + 24, s.vmaddr);
            PutLE64(bytes, p + 32, s.vmsize);
            PutLE64(bytes, p + 40, s.fileoff);
            PutLE64(bytes, p + 48, s.filesize);
            PutLE32(bytes, p + 64, static_cast<uint32_t>(s.sections.size()));
        } else {
            PutLE32(bytes, p + 24, static_cast<uint32_t>(s.vmaddr));
            PutLE32(bytes, p + 28, static_cast<uint32_t>(s.vmsize));
            PutLE32(bytes, p + 32, static_cast<uint32_t>(s.fileoff));
            PutLE32(bytes, p + 36, static_cast<uint32_t>(s.filesize));
            PutLE32(bytes, p + 48, static_cast<uint32_t>(s.sections.size()));
        }
        size_t q = p + head;
        for (const MachoSection &c : s.sections) {
            if (w) {
                PutLE64(bytes, q + 32, c.addr);
                PutLE64(bytes, q + 40, c.size);
                PutLE32(bytes, q + 48, c.offset);
                PutLE32(bytes, q + 64, c.flags);
            } else {
                PutLE32(bytes, q + 32, static_cast<uint32_t>(c.addr));
                PutLE32(bytes, q + 36, static_cast<uint32_t>(c.size));
                PutLE32(bytes, q + 40, c.offset);
                PutLE32(bytes, q + 56, c.flags);
            }
            q += each;
        }
        p += size;
    }
    // Extra commands are copied byte for byte, so each must already hold its own command type and
    // size.
    for (const Bytes &command : image.commands) {
        std::copy(command.begin(), command.end(), bytes.begin() + p);
        p += command.size();
    }
    // The command count covers segments and extra commands together. The size of commands is how
    // far p moved past the header: for GoodMachoA64, p ends at 328 + 48 = 376, giving 344.
    PutLE32(bytes, 16, static_cast<uint32_t>(image.segments.size() + image.commands.size()));
    PutLE32(bytes, 20, static_cast<uint32_t>(p - (w ? 32 : 28)));
    return bytes;
}

} // namespace vxtest
