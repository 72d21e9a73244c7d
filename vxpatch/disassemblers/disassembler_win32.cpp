/*
 * Reads a PE32 or PE32+ image and turns it into a program of raw bytes, absolute references and
 * relative references. CheckHeader validates the DOS and PE headers, the optional header, the data
 * directories and the section table. Along the way it records the image base, the relocation
 * directory and the first .text section. Disassemble needs that check to have passed: it collects
 * absolute locations from the base relocation blocks, finds relative-reference fields in .text by
 * guessing or by decoding, and walks the sections in file order, emitting bytes, 4-byte reference
 * fields and the relocation table in place. Both sorted location arrays are shared by the scan and
 * by emission, which step cursors through them.
 */
#include "vxpatch/disassemblers/disassembler_win32.h"

#include "vxpatch/base/enginelog.h"
#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/disassemblers/x64instructions.h"
#include "vxpatch/disassemblers/x86branches.h"
#include "vxpatch/program/labelindexes.h"

#include <algorithm>
#include <cstring>

namespace vxpatch {

namespace {

// Each section header occupies 40 bytes, and the four fields read from it start at offsets 8, 12,
// 16 and 20.
constexpr size_t kSectionEntrySize = 40;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
// Index of the base relocation entry among the data directories; it is the only directory whose
// values are kept.
constexpr size_t kBaseRelocationDirectory = 5;
// Directories whose entries must be sound for the image to be read at all.
constexpr size_t kCheckedDirectories[] = {0, 1, 2, 3, 5, 11, 12, 13, 14};

} // namespace

DisassemblerWin32::DisassemblerWin32(const uint8_t *start, size_t length, bool x64, CodeScan scan)
    : Disassembler(start, length), m_X64(x64), m_Scan(scan)
{
}

bool DisassemblerWin32::CheckHeader()
{
    // At least 64 bytes are needed so that the 4-byte PE header offset stored at 60 can be read.
    if (Length() <= 63)
        return Fail("Too small");
    if (Start()[0] != 'M' || Start()[1] != 'Z')
        return Fail("Not MZ");
    const uint32_t pe = ReadLE32(Start() + 60);
    // The PE header offset must be nonzero, lie in the file and leave more than the 24 bytes of
    // signature and file header that precede the optional header at pe + 24.
    if (pe == 0 || pe >= Length() || Length() - pe < 25)
        return Fail("Bad offset to PE header");
    if (pe % 8 != 0)
        return Fail("Misaligned PE header");
    if (std::memcmp(Start() + pe, "PE\0\0", 4) != 0)
        return Fail("no PE signature");
    // The section count and the optional header size come from the file header; the section table
    // follows the optional header directly.
    const size_t sectionCount = ReadLE16(Start() + pe + 6);
    const size_t optionalSize = ReadLE16(Start() + pe + 20);
    const size_t optionalHeader = pe + 24;
    if (optionalHeader + optionalSize >= Length())
        return Fail("optional header past end of file");
    if (optionalSize < 2)
        return Fail("optional header no magic");
    // Bitness is checked only after both parses, since m_IsPe32Plus is set by CheckOptionalHeader;
    // a mismatch makes this reader refuse the image.
    if (!CheckOptionalHeader(optionalHeader, optionalSize) ||
        !ReadSectionTable(optionalHeader + optionalSize, sectionCount))
        return false;
    if (!m_X64 && m_IsPe32Plus)
        return Fail("64 bit executables are not supported by this disassembler");
    if (m_X64 && !m_IsPe32Plus)
        return Fail("32 bit executables are not supported by this disassembler");
    if (!m_HasText)
        return Fail("Resource-only executables are not yet supported");
    return Succeed();
}

bool DisassemblerWin32::CheckOptionalHeader(size_t optionalHeader, size_t optionalSize)
{
    const uint8_t *h = Start() + optionalHeader;
    // The magic picks the layout: PE32+ widens the image base to 8 bytes at offset 24 and moves
    // the data directories from 96 to 112.
    const uint16_t magic = ReadLE16(h);
    if (magic != kMagicPe32 && magic != kMagicPe32Plus)
        return Fail("unrecognized magic");
    m_IsPe32Plus = magic == kMagicPe32Plus;
    const size_t directories = m_IsPe32Plus ? 112 : 96;
    // The header must reach the first data directory, because the directory count is read from the
    // 4 bytes just before it.
    if (optionalSize < directories)
        return Fail("optional header too short");
    m_ImageBase = m_IsPe32Plus ? ReadLE64(h + 24) : ReadLE32(h + 28);
    m_SizeOfImage = ReadLE32(h + 56);
    return CheckDataDirectories(optionalHeader, optionalSize, directories);
}

bool DisassemblerWin32::CheckDataDirectories(size_t optionalHeader, size_t optionalSize,
                                             size_t directories)
{
    // count is the directory count field; entries at or beyond it are absent and are skipped
    // rather than checked.
    const uint32_t count = ReadLE32(Start() + optionalHeader + directories - 4);
    bool sound = true;
    m_RelocRva = 0;
    m_RelocSize = 0;
    for (size_t index : kCheckedDirectories) {
        if (index >= count)
            continue;
        // Offset of the entry within the optional header; for the relocation directory of PE32
        // this is 96 + 8 * 5 = 136.
        const size_t entry = directories + 8 * index;
        uint32_t size = 0;
        if (entry >= optionalSize) {
            LogDebug("number of data directories inconsistent");
            sound = false;
        } else if (!FitsIn(optionalHeader + entry, 8, Length())) {
            LogDebug("data directory outside image");
            sound = false;
        } else if ((size = ReadLE32(Start() + optionalHeader + entry + 4)) > m_SizeOfImage) {
            LogDebug("data directory size too big");
            sound = false;
        } else if (index == kBaseRelocationDirectory) {
            m_RelocRva = ReadLE32(Start() + optionalHeader + entry);
            m_RelocSize = size;
        }
    }
    // Every checked entry is logged before a single failure is reported for all of them.
    return sound || Fail("malformed data directory");
}

bool DisassemblerWin32::ReadSectionTable(size_t table, size_t count)
{
    // count comes from a 16-bit field, so count * 40 is at most 2,621,400 and cannot overflow.
    if (!FitsIn(table, count * kSectionEntrySize, Length()))
        return Fail("section table past end of file");
    // The arrays are reset so that a repeated header check does not append to earlier results.
    m_Sections.Truncate(0);
    m_FileOrder.Truncate(0);
    m_HasText = false;
    uint64_t imageEnd = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *s = Start() + table + i * kSectionEntrySize;
        // Field order follows Section: virtual size, virtual address, raw size, raw offset, then
        // the table index.
        const Section section = {ReadLE32(s + 8), ReadLE32(s + 12), ReadLE32(s + 16), ReadLE32(s + 20),
                                 static_cast<uint32_t>(i)};
        // Raw data is read byte by byte by the walk and the scan, so it must be in the file.
        if (section.rawSize != 0 && !FitsIn(section.rawOffset, section.rawSize, Length()))
            return Fail("section outside image");
        // Only sections with raw data enter m_FileOrder, because only they have bytes to emit.
        if (!m_Sections.Push(section) || (section.rawSize != 0 && !m_FileOrder.Push(section)))
            return Fail("out of memory");
        // The six-byte compare includes the terminating zero, so only a name of exactly .text
        // matches, and only the first such section is kept.
        if (!m_HasText && std::memcmp(s, ".text\0", 6) == 0) {
            m_HasText = true;
            m_Text = section;
        }
        // imageEnd is the furthest end of raw data, computed in 64 bits so that offset plus size
        // cannot wrap.
        imageEnd = std::max<uint64_t>(imageEnd, uint64_t(section.rawOffset) + section.rawSize);
    }
    // std::sort is not stable, so the table index breaks ties between sections that share a raw
    // offset.
    std::sort(m_FileOrder.begin(), m_FileOrder.end(), [](const Section &a, const Section &b) {
        return a.rawOffset != b.rawOffset ? a.rawOffset < b.rawOffset : a.index < b.index;
    });
    // The furthest raw-data end is handed to ShrinkLength; with no sections that end is zero.
    ShrinkLength(static_cast<size_t>(imageEnd));
    return true;
}

uint32_t DisassemblerWin32::FileOffsetToRva(uint32_t offset) const
{
    for (const Section &section : m_Sections) {
        // The subtraction form avoids overflow of rawOffset + rawSize. The first section in table
        // order that holds the offset wins, and 0 is returned when none does.
        if (offset >= section.rawOffset && offset - section.rawOffset < section.rawSize)
            return offset - section.rawOffset + section.virtualAddress;
    }
    return 0;
}

bool DisassemblerWin32::RvaToFileOffset(uint32_t rva, uint32_t *offset) const
{
    for (const Section &section : m_Sections) {
        // The RVA is looked up in the virtual extent, which may be larger than the raw data.
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.virtualSize) {
            const uint32_t delta = rva - section.virtualAddress;
            *offset = section.rawOffset + delta;
            // *offset is set even when the RVA falls beyond the raw data, but the call then
            // returns false.
            return delta < section.rawSize;
        }
    }
    // RVAs 0 and 2 that lie in no section map to equal file offsets.
    if (rva == 0 || rva == 2) {
        *offset = rva;
        return true;
    }
    LogError("REACHED UNREACHABLE");
    return false;
}

bool DisassemblerWin32::ParseRelocations()
{
    // Cleared first, so an image without relocations yields no absolute locations.
    m_Abs32Locations.Truncate(0);
    if (m_RelocSize == 0)
        return true;
    uint32_t table;
    // The whole directory must map into raw data before any block is read.
    if (!RvaToFileOffset(m_RelocRva, &table) || !FitsIn(table, m_RelocSize, Length()))
        return Fail(".relocs outside image");
    // Blocks are read only while more than 8 bytes of the directory remain, so a trailing run of 8
    // bytes or less is ignored. Each accepted block is at least 8 bytes long, so the loop always
    // advances.
    if (m_RelocSize > 8) {
        size_t block = table;
        const size_t end = size_t(table) + m_RelocSize;
        do {
            if (!FitsIn(block, 8, Length()))
                return Fail(".relocs block outside image");
            const uint32_t size = ReadLE32(Start() + block + 4);
            if (!ParseRelocationBlock(block, size))
                return false;
            block += size;
        } while (block < end && end - block > 8);
    }
    // Sorted so that AbsoluteOverlapping can binary search the locations and EmitSection can step
    // through them.
    std::sort(m_Abs32Locations.begin(), m_Abs32Locations.end());
    return true;
}

bool DisassemblerWin32::ParseRelocationBlock(size_t block, size_t size)
{
    // A block holds an 8-byte head, made of the page RVA and the block size, followed by 2-byte
    // entries.
    if (size < 8 || size % 4 != 0)
        return Fail("unreasonable relocs block");
    if (!FitsIn(block, size, Length()))
        return Fail(".relocs block outside image");
    const uint32_t page = ReadLE32(Start() + block);
    // Type 3 marks a 32-bit absolute address and type 10 a 64-bit one; any other nonzero type
    // rejects the image.
    const unsigned expectedType = m_X64 ? 10 : 3;
    for (size_t entry = block + 8; entry < block + size; entry += 2) {
        const uint16_t value = ReadLE16(Start() + entry);
        if (value <= 0x0FFF)
            continue; // type 0 pads a block to a multiple of four bytes
        if ((value >> 12) != expectedType)
            return Fail("unknown type of reloc");
        // Each entry's low 12 bits are added to the page RVA: page 0x1000 with entry 0x3A10 has
        // type 3 and gives location 0x1A10.
        if (!m_Abs32Locations.Push(page + (value & 0x0FFF)))
            return Fail("out of memory");
    }
    return true;
}

bool DisassemblerWin32::FindRel32Locations()
{
    m_Rel32Locations.Truncate(0);
    // Both scans depend on m_Abs32Locations being parsed and sorted, because they skip fields that
    // overlap an absolute location.
    if (!(m_Scan == CodeScan::Decode ? DecodeText() : GuessInText()))
        return false;
    // Sorted for the cursor that EmitSection advances.
    std::sort(m_Rel32Locations.begin(), m_Rel32Locations.end());
    return true;
}

const uint32_t *DisassemblerWin32::AbsoluteOverlapping(uint32_t field) const
{
    // Two 4-byte fields at A and F overlap when F - 3 <= A <= F + 3, so the first location not
    // below F - 3 is the only candidate. For a field at 0x1004, a location at 0x1002 is found and
    // one at 0x1008 is not. The lower bound is clamped at 0 so that small fields don't wrap.
    const uint32_t *abs = std::lower_bound(m_Abs32Locations.begin(), m_Abs32Locations.end(),
                                           field >= 3 ? field - 3 : 0);
    return abs != m_Abs32Locations.end() && uint64_t(*abs) <= uint64_t(field) + 3 ? abs : nullptr;
}

bool DisassemblerWin32::TargetAcceptable(uint32_t target, bool ripRelative) const
{
    // Written as a subtraction so that virtualAddress + virtualSize cannot overflow.
    const bool inText = target >= m_Text.virtualAddress &&
                        target - m_Text.virtualAddress < m_Text.virtualSize;
    // Every target must lie below SizeOfImage, and only RIP-relative references may point outside
    // .text.
    return target < m_SizeOfImage && (ripRelative || inText);
}

bool DisassemblerWin32::GuessInText()
{
    // Works on file offsets within the raw data of .text and derives each RVA from the distance to
    // its start.
    const size_t begin = m_Text.rawOffset;
    const size_t end = begin + m_Text.rawSize;
    size_t e = begin;
    while (e < end) {
        const uint32_t rva = static_cast<uint32_t>(m_Text.virtualAddress + (e - begin));
        // The relocation table is skipped whole when the scan lands exactly on its first byte.
        if (m_RelocSize != 0 && rva == m_RelocRva) {
            e += m_RelocSize;
            continue;
        }
        X86Candidate form;
        // Where no candidate form matches at this byte, the scan moves on by one byte.
        if (!MatchX86Candidate(Start() + e, end - e, m_X64, &form)) {
            ++e;
            continue;
        }
        const uint32_t field = rva + static_cast<uint32_t>(form.fieldOffset);
        // A displacement field that overlaps an absolute address is data, not a branch.
        if (const uint32_t *abs = AbsoluteOverlapping(field)) {
            // Resume after the absolute address; where addresses wrap around, the scan
            // still only moves forward.
            const uint64_t after = uint64_t(*abs) + 4;
            const uint64_t here = uint64_t(m_Text.virtualAddress) + (e - begin);
            // Example: at RVA 0x2000 with an absolute location at 0x2002, the scan jumps 6 bytes
            // to 0x2006. A location whose end lies at or behind the current RVA only moves it one
            // byte.
            e = after > here ? e + static_cast<size_t>(after - here) : e + 1;
            continue;
        }
        // The displacement is added in 32-bit arithmetic, so negative displacements wrap back: a
        // field at 0x1001 holding 0xFFFFFFF0 targets 0x0FF5.
        const uint32_t target = field + 4 + ReadLE32(Start() + e + form.fieldOffset);
        if (TargetAcceptable(target, form.ripRelative)) {
            if (!m_Rel32Locations.Push(field))
                return false;
            // An accepted field is stepped over whole, so its bytes cannot start another
            // candidate.
            e += form.fieldOffset + 4;
        } else {
            ++e;
        }
    }
    return true;
}

bool DisassemblerWin32::DecodeText()
{
    // Assembly holds the relocation table back without counting its bytes, so a relative
    // reference after it in the same section would come back wrong: when the table lies in
    // .text, only the code before it is decoded.
    const uint64_t textEnd = uint64_t(m_Text.virtualAddress) + m_Text.rawSize;
    // textEnd uses the raw size, so decoding never reads past the bytes present in the file.
    const bool tableInText = m_RelocSize != 0 && m_RelocRva >= m_Text.virtualAddress && m_RelocRva < textEnd;
    return DecodeCode(m_Text.virtualAddress, tableInText ? m_RelocRva : textEnd);
}

bool DisassemblerWin32::DecodeCode(uint64_t from, uint64_t to)
{
    // from is an RVA inside .text; it is turned into a pointer into the raw bytes of .text.
    const uint8_t *code = Start() + m_Text.rawOffset + (from - m_Text.virtualAddress);
    X64CodeWalk walk(code, static_cast<size_t>(to - from));
    X64Reference ref;
    while (walk.Next(&ref)) {
        // ref.field is an offset from `from`, so adding it gives the field's RVA.
        const auto field = static_cast<uint32_t>(from + ref.field);
        if (const uint32_t *abs = AbsoluteOverlapping(field)) {
            // Bytes the relocation table names as an address are data: resume after it.
            walk.ResumeAt(static_cast<size_t>(std::max<uint64_t>(uint64_t(*abs) + 4, from) - from));
            continue;
        }
        // The displacement counts from the end of the instruction, past any immediate.
        const uint32_t target = field + 4 + ref.tail + ReadLE32(code + ref.field);
        // A reference is kept only if its target is acceptable and LabelAddress accepts it. A
        // rejected one is dropped without ending the walk, while a failed push ends it with false.
        if (TargetAcceptable(target, ref.ripRelative) && LabelAddress(target - ref.tail)
            && !m_Rel32Locations.Push(field))
            return false;
    }
    return true;
}

bool DisassemblerWin32::Disassemble(ParsedProgram *program)
{
    // The header must have been checked successfully first, because every member read below is set
    // by that check.
    if (!HeaderChecked())
        return false;
    program->SetImageBase(m_ImageBase);
    // Relocations go first, because the relative-reference scan skips fields that overlap the
    // sorted absolute locations.
    if (!ParseRelocations() || !FindRel32Locations())
        return false;
    uint64_t position = 0;
    // Gaps before each section, such as the headers, are emitted byte by byte.
    for (const Section &section : m_FileOrder) {
        // A section starting inside bytes already emitted is skipped, so shared raw data is
        // emitted once.
        if (section.rawOffset < position)
            continue;
        for (; position < section.rawOffset; ++position) {
            if (!program->EmitByte(Start()[position]))
                return false;
        }
        if (!EmitSection(section, program, &position))
            return false;
    }
    // Labels are numbered only after every reference has been emitted.
    NumberLabelsInOrder(program);
    return true;
}

bool DisassemblerWin32::EmitSection(const Section &section, ParsedProgram *program, uint64_t *position)
{
    // The origin is the RVA given by the first section in table order that holds this offset.
    const uint32_t first = FileOffsetToRva(section.rawOffset);
    if (!program->EmitOrigin(first))
        return false;
    // Both cursors start at the first location at or after the section's first RVA and only move
    // forward, since the RVA rises with i.
    const uint32_t *abs = std::lower_bound(m_Abs32Locations.begin(), m_Abs32Locations.end(), first);
    const uint32_t *rel = std::lower_bound(m_Rel32Locations.begin(), m_Rel32Locations.end(), first);
    const uint64_t end = uint64_t(section.rawOffset) + section.rawSize;
    uint64_t i = section.rawOffset;
    while (i < end) {
        const uint32_t rva = static_cast<uint32_t>(first + (i - section.rawOffset));
        while (abs != m_Abs32Locations.end() && *abs < rva)
            ++abs;
        while (rel != m_Rel32Locations.end() && *rel < rva)
            ++rel;
        const bool atAbs = abs != m_Abs32Locations.end() && *abs == rva;
        const bool atRel = rel != m_Rel32Locations.end() && *rel == rva;
        bool emitted;
        // The relocation table becomes one EmitPeRelocs entry and its bytes are skipped, which may
        // step i past the section end.
        if (m_RelocSize != 0 && rva == m_RelocRva) {
            emitted = program->EmitPeRelocs();
            i += m_RelocSize;
        } else if ((atAbs || atRel) && FitsIn(i, 4, Length())) {
            const uint32_t value = ReadLE32(Start() + i);
            // An absolute value becomes an RVA by subtracting the low 32 bits of the image base:
            // 0x401234 with base 0x400000 gives a label at 0x1234. A relative target is the
            // field's RVA + 4 + value.
            emitted = atAbs ? program->EmitAbs32(program->Abs32LabelAt(value - static_cast<uint32_t>(m_ImageBase)))
                            : program->EmitRel32(program->Rel32LabelAt(rva + 4 + value));
            i += 4;
        } else {
            emitted = program->EmitByte(Start()[i]);
            ++i;
        }
        if (!emitted)
            return false;
    }
    *position = i;
    return true;
}

} // namespace vxpatch
