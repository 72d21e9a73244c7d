/*
 * Builds the program of an arm64 Mach-O image from its segments, sections and rebase information.
 * CheckHeader collects every segment, the sections with file bytes and where the rebase opcodes
 * and chained fixups lie, takes the base from the lowest segment with file data and cuts the
 * length at the end of all segment file data. Disassemble gives an A64ImageWriter the segment
 * ranges as targets and the sections as spans, adds each slot the rebase opcodes or fixup chains
 * mark as a pointer, and lets the writer emit the program.
 */
#include "vxpatch/disassemblers/disassembler_machoa64.h"

#include "vxpatch/disassemblers/a64imagewriter.h"
#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/disassemblers/macholoadcommands.h"

#include <algorithm>

namespace vxpatch {

namespace {

constexpr uint32_t kMagic64 = 0xFEEDFACF;
constexpr uint32_t kCpuArm64 = 0x0100000C;
constexpr size_t kHeaderSize = 32;
constexpr uint32_t kCommandSegment64 = 0x19;
constexpr uint32_t kCommandDyldInfo = 0x22;
constexpr uint32_t kCommandDyldInfoOnly = 0x80000022;
constexpr uint32_t kCommandChainedFixups = 0x80000034;
constexpr uint32_t kSegmentCommandSize = 72;
constexpr uint32_t kSectionSize = 80;
// A section counts as code when either of these two flags is set.
constexpr uint32_t kInstructions = 0x80000400; // pure instructions, some instructions
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr size_t kMaxSegments = 1024;
constexpr uint64_t kPointerSize = 8;

// Rebase opcodes (high nibble; the low nibble is an immediate).
enum RebaseOpcode : uint8_t {
    kRebaseDone = 0x00,
    kRebaseSetType = 0x10,
    kRebaseSetSegmentAndOffset = 0x20,
    kRebaseAddAddress = 0x30,
    kRebaseAddAddressScaled = 0x40,
    kRebaseImmediateTimes = 0x50,
    kRebaseTimes = 0x60,
    kRebaseAddAddressAfter = 0x70,
    kRebaseTimesSkipping = 0x80,
};
constexpr uint32_t kRebaseTypePointer = 1;

// Chained fixups: the 64-bit pointer formats whose slots hold a 36-bit target in their low
// bits, a 12-bit count of 4-byte steps to the next slot at bit 51 and the bind flag on top.
constexpr uint16_t kChainedPtr64 = 2;
constexpr uint16_t kChainedPtr64Offset = 6;
constexpr uint16_t kChainedNoStarts = 0xFFFF;

bool SupportedFileType(uint32_t type)
{
    return type == 2 || type == 5 || type == 6 || type == 8; // executable, preload, dylib, bundle
}

// Zero-fill section types hold no bytes in the file.
bool ZeroFill(uint32_t flags)
{
    const uint32_t type = flags & 0xFF;
    return type == 0x01 || type == 0x0C || type == 0x12; // zerofill, GB zerofill, TLV zerofill
}

// ULEB128 within [*p, end); values wrap at 64 bits as the loader's do.
bool ReadUleb(const uint8_t **p, const uint8_t *end, uint64_t *value)
{
    *value = 0;
    // Each byte gives 7 bits, lowest group first: 0xE5 0x8E 0x26 reads as 0x65 + (0x0E << 7) +
    // (0x26 << 14) = 624485. Groups past 64 bits are dropped, and input that ends with the high
    // bit still set fails.
    for (int shift = 0; *p < end; shift += 7) {
        const uint8_t byte = *(*p)++;
        if (shift < 64)
            *value |= uint64_t{byte & 0x7Fu} << shift;
        if (!(byte & 0x80))
            return true;
    }
    return false;
}

} // namespace

bool DisassemblerMachoA64::CheckHeader()
{
    if (Length() < kHeaderSize)
        return Fail("Too small");
    if (ReadLE32(Start()) != kMagic64)
        return Fail("Unknown magic type");
    if (ReadLE32(Start() + 4) != kCpuArm64)
        return Fail("unsupported cpu type");
    if (!SupportedFileType(ReadLE32(Start() + 12)))
        return Fail("Unsupported filetype in header");
    m_Segments.Clear();
    m_Sections.Clear();
    m_Rebase = Table();
    m_ChainedFixups = Table();
    if (!ReadLoadCommands(ReadLE32(Start() + 16)) || !FindBase())
        return false;
    uint64_t end = 0;
    for (const Segment &segment : m_Segments)
        end = std::max(end, segment.fileoff + segment.filesize);
    // Both tables must lie within the file data of the segments, which also bounds the reads the
    // pointer passes make through them.
    for (const Table *table : {&m_Rebase, &m_ChainedFixups}) {
        if (!FitsIn(table->offset, table->size, end))
            return Fail("link-edit data outside the image");
    }
    ShrinkLength(static_cast<size_t>(end));
    return Succeed();
}

bool DisassemblerMachoA64::ReadLoadCommands(uint32_t count)
{
    const char *failure = nullptr;
    const bool read = WalkLoadCommands(
        Start(), Length(), kHeaderSize, count, &failure,
        [this](uint32_t type, const uint8_t *command, uint32_t size) {
            switch (type) {
            case kCommandSegment64:
                return ReadSegment(command, size);
            case kCommandDyldInfo:
            case kCommandDyldInfoOnly:
                // Both commands keep the rebase offset and size at byte 8; a later command of the
                // same kind replaces an earlier table.
                return ReadTable(command, size, 8, &m_Rebase);
            case kCommandChainedFixups:
                return ReadTable(command, size, 8, &m_ChainedFixups);
            default:
                return true;
            }
        });
    return read || (failure && Fail(failure));
}

bool DisassemblerMachoA64::ReadTable(const uint8_t *command, uint32_t commandSize, uint32_t at,
                                     Table *table)
{
    if (commandSize < at + 8)
        return Fail("bad link-edit data command");
    *table = Table{ReadLE32(command + at), ReadLE32(command + at + 4)};
    return true;
}

bool DisassemblerMachoA64::ReadSegment(const uint8_t *command, uint32_t commandSize)
{
    if (commandSize < kSegmentCommandSize)
        return Fail("bad LC_SEGMENT_64");
    const Segment segment = {ReadLE64(command + 24), ReadLE64(command + 32), ReadLE64(command + 40),
                             ReadLE64(command + 48)};
    const uint32_t sections = ReadLE32(command + 64);
    if (m_Segments.Size() >= kMaxSegments)
        return Fail("too many segments");
    // Page zero may span the whole 32-bit space; only file data must lie in the image.
    if (!FitsIn(segment.fileoff, segment.filesize, Length()))
        return Fail("segment too large");
    // Summed in 64 bits so that a large section count cannot wrap the needed size to a small one.
    if (commandSize < kSegmentCommandSize + uint64_t{kSectionSize} * sections)
        return Fail("sections too small");
    if (!m_Segments.Push(segment))
        return Fail("out of memory");
    for (uint32_t i = 0; i < sections; ++i) {
        const uint8_t *s = command + kSegmentCommandSize + size_t{i} * kSectionSize;
        const Section section = {ReadLE64(s + 32), ReadLE64(s + 40), ReadLE32(s + 48),
                                 ReadLE32(s + 64)};
        if (ZeroFill(section.flags) || section.size == 0)
            continue;
        if (!FitsIn(section.offset, section.size, Length()))
            return Fail("section outside file");
        if (!m_Sections.Push(section))
            return Fail("out of memory");
    }
    return true;
}

// RVAs count from the first segment with file data: page zero lies below it and takes none.
bool DisassemblerMachoA64::FindBase()
{
    bool found = false;
    for (const Segment &segment : m_Segments) {
        // A segment without file data, such as page zero at address 0, cannot become the base:
        // beside a segment at 0x100000000 with file data, m_Base is 0x100000000.
        if (segment.filesize != 0 && (!found || segment.vmaddr < m_Base)) {
            m_Base = segment.vmaddr;
            found = true;
        }
    }
    bool code = false;
    for (const Section &section : m_Sections)
        code = code || (section.flags & kInstructions);
    if (!found || !code)
        return Fail("Resource-only executables are not yet supported");
    return true;
}

bool DisassemblerMachoA64::Disassemble(ParsedProgram *program)
{
    if (!HeaderChecked())
        return false;
    A64ImageWriter writer(Start(), Length());
    for (const Segment &segment : m_Segments) {
        // Segments below the base, such as page zero, and those whose RVA passes 32 bits are not
        // given to the writer; the unsigned difference is used only once the comparison has
        // guarded it.
        const uint64_t rva = segment.vmaddr - m_Base;
        if (segment.vmaddr >= m_Base && rva <= kMax32
            && !writer.AddTargetRange(static_cast<uint32_t>(rva), segment.vmsize))
            return false;
    }
    for (const Section &section : m_Sections) {
        const uint64_t rva = section.addr - m_Base;
        if (section.addr >= m_Base && rva <= kMax32
            && !writer.AddSpan(ImageSpan{section.offset, section.size, static_cast<uint32_t>(rva),
                                       (section.flags & kInstructions) != 0}))
            return false;
    }
    // Pointer slots are added before Write emits the program; a failure in either pointer pass
    // stops the disassembly.
    return AddRebasedPointers(&writer) && AddChainedPointers(&writer) && writer.Write(program);
}

bool DisassemblerMachoA64::SlotOffset(const Segment &segment, uint64_t offset, uint64_t *fileOffset) const
{
    // A slot needs 8 bytes of file data: with filesize 0x4000 the last accepted offset is 0x3FF8.
    // The subtraction form keeps the offset from wrapping past the check.
    if (segment.filesize < kPointerSize || offset > segment.filesize - kPointerSize)
        return false;
    *fileOffset = segment.fileoff + offset;
    return true;
}

// Every slot is rebased once in a sound image, so more rebases than the image has slots mean
// the opcodes loop; they are refused rather than followed for ever.
bool DisassemblerMachoA64::AddRebasedPointers(A64ImageWriter *writer) const
{
    const uint8_t *p = Start() + m_Rebase.offset;
    const uint8_t *const end = p + m_Rebase.size;
    // One rebase per 8 bytes of image is allowed: a 1 MiB image takes at most 131072.
    size_t budget = Length() / kPointerSize;
    uint32_t type = 0;
    const Segment *segment = nullptr;
    uint64_t offset = 0;
    // Rebases `times` slots, `skip` bytes apart beyond the pointer itself.
    const auto rebase = [&](uint64_t times, uint64_t skip) {
        for (uint64_t i = 0; i < times; ++i) {
            uint64_t slot;
            // A slot before any segment is set, past the budget, or outside the segment's file
            // data fails the whole pass.
            if (!segment || budget-- == 0 || !SlotOffset(*segment, offset, &slot))
                return false;
            // Slots of other rebase types still use up budget and move the offset, but are not
            // added.
            if (type == kRebaseTypePointer && !writer->AddPointer(slot))
                return false;
            // Three slots with skip 8 from offset 0x10 land at 0x10, 0x20 and 0x30 and leave the
            // offset at 0x40.
            offset += kPointerSize + skip;
        }
        return true;
    };
    while (p < end) {
        const uint8_t opcode = *p & 0xF0;
        const uint8_t immediate = *p & 0x0F;
        ++p;
        uint64_t a = 0, b = 0;
        bool ok = true;
        switch (opcode) {
        case kRebaseDone:
            return true;
        case kRebaseSetType:
            type = immediate;
            break;
        case kRebaseSetSegmentAndOffset:
            // The immediate picks a segment by its load order index, 0 to 15; an index past the
            // list fails.
            segment = immediate < m_Segments.Size() ? &m_Segments[immediate] : nullptr;
            ok = segment && ReadUleb(&p, end, &offset);
            break;
        case kRebaseAddAddress:
            ok = ReadUleb(&p, end, &a);
            offset += a;
            break;
        case kRebaseAddAddressScaled:
            offset += immediate * kPointerSize;
            break;
        case kRebaseImmediateTimes:
            ok = rebase(immediate, 0);
            break;
        case kRebaseTimes:
            ok = ReadUleb(&p, end, &a) && rebase(a, 0);
            break;
        case kRebaseAddAddressAfter:
            ok = ReadUleb(&p, end, &a) && rebase(1, a);
            break;
        case kRebaseTimesSkipping:
            ok = ReadUleb(&p, end, &a) && ReadUleb(&p, end, &b) && rebase(a, b);
            break;
        default:
            ok = false;
            break;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool DisassemblerMachoA64::AddChainedPointers(A64ImageWriter *writer) const
{
    if (m_ChainedFixups.size == 0)
        return true;
    const uint8_t *fixups = Start() + m_ChainedFixups.offset;
    const uint64_t size = m_ChainedFixups.size;
    // The fixups header must start with version 0, and its next word is the offset of the table of
    // segment starts.
    if (size < 8 || ReadLE32(fixups) != 0)
        return false;
    const uint64_t starts = ReadLE32(fixups + 4);
    if (!FitsIn(starts, 4, size))
        return false;
    const uint32_t segments = ReadLE32(fixups + starts);
    // That table is a segment count followed by one 4-byte info offset per segment, all within the
    // fixups data.
    if (!FitsIn(starts + 4, uint64_t{segments} * 4, size))
        return false;
    size_t budget = Length() / kPointerSize;
    // Entries past the image's own segment count are ignored; an info offset of 0 marks a segment
    // without fixups.
    for (uint32_t i = 0; i < segments && i < m_Segments.Size(); ++i) {
        const uint32_t infoOffset = ReadLE32(fixups + starts + 4 + uint64_t{i} * 4);
        if (infoOffset == 0)
            continue;
        // size, page size, pointer format, segment offset, max valid pointer, page count
        const uint64_t info = starts + infoOffset;
        // The fixed part listed above is 22 bytes; the page starts follow it, 2 bytes each.
        if (!FitsIn(info, 22, size))
            return false;
        const uint8_t *in = fixups + info;
        const uint16_t pageSize = ReadLE16(in + 4);
        const uint16_t format = ReadLE16(in + 6);
        const uint16_t pages = ReadLE16(in + 20);
        if (!FitsIn(info + 22, uint64_t{pages} * 2, size))
            return false;
        // Chains of other pointer formats are not followed.
        if (format != kChainedPtr64 && format != kChainedPtr64Offset)
            continue;
        for (uint16_t page = 0; page < pages; ++page) {
            // A page's chain begins `start` bytes into the page: page 2 with 0x4000-byte pages and
            // start 0x18 begins at segment offset 0x8018; 0xFFFF marks a page without fixups.
            const uint16_t start = ReadLE16(in + 22 + size_t{page} * 2);
            if (start != kChainedNoStarts
                && !AddChain(writer, m_Segments[i], uint64_t{page} * pageSize + start, &budget))
                return false;
        }
    }
    return true;
}

bool DisassemblerMachoA64::AddChain(A64ImageWriter *writer, const Segment &segment, uint64_t offset,
                                    size_t *budget) const
{
    for (;;) {
        uint64_t slot;
        if ((*budget)-- == 0 || !SlotOffset(segment, offset, &slot))
            return false;
        const uint64_t value = ReadLE64(Start() + slot);
        const bool bind = value >> 63;
        // A bound slot holds no image address and is not added, but the chain still goes on
        // through it.
        if (!bind && !writer->AddPointer(slot))
            return false;
        // The next slot lies `next` 4-byte steps further: a value of 3 moves 12 bytes, and 0 ends
        // the chain.
        const uint64_t next = (value >> 51) & 0xFFF;
        if (next == 0)
            return true;
        offset += next * 4;
    }
}

} // namespace vxpatch
