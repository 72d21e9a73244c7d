/*
 * Reads an ELF image into a ParsedProgram as raw bytes interleaved with absolute and relative
 * references. CheckHeader validates the header, caches both tables and shrinks the length to the
 * furthest extent they describe. Disassemble then collects absolute locations from relocation
 * sections and relative candidates from a scan of code sections, labels every candidate target,
 * and walks the sections in header order. The walk consumes both sorted lists through the cursors
 * m_NextAbs32 and m_NextRel32, and m_Emitted caps the emitted bytes at kMaxCoverage times the
 * image.
 */
#include "vxpatch/disassemblers/disassembler_elf.h"

#include "vxpatch/base/enginelog.h"
#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/disassemblers/x86branches.h"
#include "vxpatch/program/labelindexes.h"
#include "vxpatch/program/targetlabels.h"

#include <algorithm>
#include <string>

namespace vxpatch {

namespace {

// ELF section types (sh_type) and the loadable segment type (p_type); kNoOffset marks a dropped
// absolute location and also means none is left, and as it lies above every offset, min(end, abs)
// then picks the section end.
constexpr uint32_t kProgBits = 1;
constexpr uint32_t kNoBits = 8;
constexpr uint32_t kRel = 9;
constexpr uint32_t kInitArray = 14;
constexpr uint32_t kFiniArray = 15;
constexpr uint32_t kLoadable = 1;
constexpr uint64_t kNoOffset = UINT64_MAX;
// Section headers may overlap or go backwards; the walk then covers bytes again (Go
// binaries list a note section last, so their walk covers most of the file twice). Beyond
// this many times the image, the work is no longer proportional to the input.
constexpr uint64_t kMaxCoverage = 8;
// Every candidate reference is checked against the program headers one by one; real images
// have about ten, and this bound keeps a crafted table from making that quadratic.
constexpr size_t kMaxProgramHeaders = 1024;

// Clamps instead of wrapping, so an offset near 2^64 plus its size counts as reaching past the
// file and is cut to Length() rather than folding back to a small end.
uint64_t SaturatingAdd(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

} // namespace

DisassemblerElf::DisassemblerElf(const uint8_t *start, size_t length, bool is64)
    : Disassembler(start, length), m_Is64(is64)
{
}

bool DisassemblerElf::CheckHeader()
{
    const size_t headerSize = m_Is64 ? 64 : 52;
    const uint64_t sectionSize = m_Is64 ? 64 : 40;
    const uint64_t programSize = m_Is64 ? 56 : 32;
    if (Length() < headerSize)
        return Fail("Too small");
    const uint8_t *h = Start();
    if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F')
        return Fail("No Magic Number");
    // Clearing bit 0 accepts both e_type 2 (executable) and 3 (shared object).
    if ((ReadLE16(h + 16) & ~1u) != 2)
        return Fail("Not an executable file or shared library");
    if (ReadLE16(h + 18) != MachineType())
        return Fail("Not a supported architecture");
    if (ReadLE32(h + 20) != 1)
        return Fail("Unknown file version");
    if (ReadLE16(h + (m_Is64 ? 58 : 46)) != sectionSize)
        return Fail("Unexpected section header size");
    m_SectionTable = m_Is64 ? ReadLE64(h + 40) : ReadLE32(h + 32);
    m_SectionCount = ReadLE16(h + (m_Is64 ? 60 : 48));
    m_ProgramTable = m_Is64 ? ReadLE64(h + 32) : ReadLE32(h + 28);
    m_ProgramCount = ReadLE16(h + (m_Is64 ? 56 : 44));
    // Each table offset must lie inside the image even with a zero count; FitsIn then bounds the
    // whole table, which SectionAt and ProgramHeaderAt read without checks.
    if (m_SectionTable >= Length())
        return Fail("Out of bounds section header table offset");
    if (!FitsIn(m_SectionTable, m_SectionCount * sectionSize, Length()))
        return Fail("Out of bounds section header table");
    if (m_ProgramTable >= Length())
        return Fail("Out of bounds program header table offset");
    if (!FitsIn(m_ProgramTable, m_ProgramCount * programSize, Length()))
        return Fail("Out of bounds program header table");

    // The image ends at the furthest table, section with file data or segment file extent: for a
    // 10000-byte input whose last extent ends at 9000, Length() becomes 9000.
    uint64_t end = std::max(m_SectionTable + m_SectionCount * sectionSize,
                            m_ProgramTable + m_ProgramCount * programSize);
    for (size_t i = 0; i < m_SectionCount; ++i) {
        const Section section = SectionAt(i);
        if (section.type != kNoBits)
            end = std::max(end, SaturatingAdd(section.offset, section.size));
    }
    m_Segments.Truncate(0);
    if (!m_Segments.Reserve(m_ProgramCount))
        return Fail("Out of memory");
    for (size_t i = 0; i < m_ProgramCount; ++i) {
        Segment segment;
        ProgramHeaderAt(i, &segment.type, &segment.offset, &segment.vaddr, &segment.filesz,
                        &segment.memsz);
        m_Segments.Push(segment);
        end = std::max(end, SaturatingAdd(segment.offset, segment.filesz));
    }
    ShrinkLength(static_cast<size_t>(std::min<uint64_t>(end, Length())));
    return Succeed();
}

// Reads sh_type, sh_addr, sh_offset, sh_size, sh_entsize and sh_flags in that order from the
// class's section header layout; `index` must be below m_SectionCount.
DisassemblerElf::Section DisassemblerElf::SectionAt(size_t index) const
{
    const uint8_t *s = Start() + m_SectionTable + index * (m_Is64 ? 64 : 40);
    if (m_Is64)
        return {ReadLE32(s + 4), ReadLE64(s + 16), ReadLE64(s + 24), ReadLE64(s + 32), ReadLE64(s + 56),
                ReadLE64(s + 8)};
    return {ReadLE32(s + 4), ReadLE32(s + 12), ReadLE32(s + 16), ReadLE32(s + 20), ReadLE32(s + 36),
            ReadLE32(s + 8)};
}

// The 64-bit layout puts p_flags right after p_type, hence the different field positions of
// p_offset, p_vaddr, p_filesz and p_memsz.
void DisassemblerElf::ProgramHeaderAt(size_t index, uint32_t *type, uint64_t *offset,
                                      uint64_t *vaddr, uint64_t *filesz, uint64_t *memsz) const
{
    const uint8_t *p = Start() + m_ProgramTable + index * (m_Is64 ? 56 : 32);
    *type = ReadLE32(p);
    if (m_Is64) {
        *offset = ReadLE64(p + 8);
        *vaddr = ReadLE64(p + 16);
        *filesz = ReadLE64(p + 32);
        *memsz = ReadLE64(p + 40);
    } else {
        *offset = ReadLE32(p + 4);
        *vaddr = ReadLE32(p + 8);
        *filesz = ReadLE32(p + 16);
        *memsz = ReadLE32(p + 20);
    }
}

// Takes the first segment in header order whose memory and file extents both hold `rva`: vaddr
// 0x1000 at offset 0x400 maps 0x1010 to 0x410, while an address past p_filesz is refused.
bool DisassemblerElf::RvaToFileOffset(uint32_t rva, uint64_t *offset) const
{
    for (const Segment &segment : m_Segments) {
        if (rva >= segment.vaddr && rva - segment.vaddr < segment.memsz
            && rva - segment.vaddr < segment.filesz) {
            *offset = segment.offset + (rva - segment.vaddr);
            return true;
        }
    }
    return false;
}

// Only loadable segments count, and their whole memory size does, so a target in zero-filled
// memory is still accepted.
bool DisassemblerElf::TargetInLoadedSegment(uint32_t rva) const
{
    for (const Segment &segment : m_Segments) {
        if (segment.type == kLoadable && rva >= segment.vaddr && rva - segment.vaddr < segment.memsz)
            return true;
    }
    return false;
}

// Code and relocation sections must each fit, and their sizes together may reach at most
// kMaxCoverage times the image: 1 MiB allows 8 MiB.
bool DisassemblerElf::SectionsInsideImage() const
{
    uint64_t scanned = 0;
    for (size_t i = 0; i < m_SectionCount; ++i) {
        const Section section = SectionAt(i);
        if (section.type != kProgBits && section.type != kRel)
            continue;
        if (!FitsIn(section.offset, section.size, Length()))
            return false;
        scanned += section.size;
    }
    return scanned <= kMaxCoverage * Length();
}

bool DisassemblerElf::InCodeOrRelocationSection(uint64_t fileOffset) const
{
    for (size_t i = 0; i < m_SectionCount; ++i) {
        const Section section = SectionAt(i);
        if ((section.type == kProgBits || section.type == kRel) && fileOffset >= section.offset &&
            fileOffset - section.offset < section.size)
            return true;
    }
    return false;
}

// A zero entry size yields no entries; the second bound keeps reads, which step by
// RelocationSize() rather than entsize, inside the section: size 48, entsize 8 and
// RelocationSize() 16 give min(6, 3) = 3.
size_t DisassemblerElf::RelocationCount(const Section &section) const
{
    if (section.entsize == 0)
        return 0;
    return static_cast<size_t>(std::min(section.size / section.entsize, section.size / RelocationSize()));
}

void DisassemblerElf::ReadRelocation(const Section &section, size_t index, uint64_t *offset,
                                     uint64_t *info) const
{
    const uint8_t *entry = Start() + section.offset + index * RelocationSize();
    *offset = m_Is64 ? ReadLE64(entry) : ReadLE32(entry);
    *info = m_Is64 ? ReadLE64(entry + 8) : ReadLE32(entry + 4);
}

// Keeps only relocations whose address has file bytes inside a code or relocation section; a
// failed Push is the only failure, and sorting lets the walk consume them in address order.
bool DisassemblerElf::FindAbs32Locations()
{
    m_Abs32Locations.Truncate(0);
    for (size_t i = 0; i < m_SectionCount; ++i) {
        const Section section = SectionAt(i);
        if (section.type != kRel)
            continue;
        const size_t count = RelocationCount(section);
        for (size_t k = 0; k < count; ++k) {
            uint64_t offset, info, fileOffset;
            uint32_t rva;
            ReadRelocation(section, k, &offset, &info);
            if (RelocationToRva(offset, info, &rva) && RvaToFileOffset(rva, &fileOffset) &&
                InCodeOrRelocationSection(fileOffset) && !m_Abs32Locations.Push(rva))
                return false;
        }
    }
    std::sort(m_Abs32Locations.begin(), m_Abs32Locations.end());
    return true;
}

// The third field starts as the target address; NumberTargets receives it by reference, and the
// walk later reads it as a label number.
bool DisassemblerElf::AddRel32(uint32_t rva, uint32_t relativeTarget, uint64_t scanOffset)
{
    return m_Rel32Locations.Push({rva, static_cast<uint32_t>(scanOffset), rva + relativeTarget});
}

bool DisassemblerElf::FindRel32Locations()
{
    m_Rel32Locations.Truncate(0);
    for (size_t i = 0; i < m_SectionCount; ++i) {
        const Section section = SectionAt(i);
        if (section.type == kProgBits && !ScanSectionForRel32(section))
            return false;
    }
    // Sections are mostly listed in address order, and then the scan has already produced
    // the sorted list; sorting anyway would take a buffer as large as the list.
    const auto byRva = [](const Rel32Candidate &a, const Rel32Candidate &b) { return a.rva < b.rva; };
    if (!std::is_sorted(m_Rel32Locations.begin(), m_Rel32Locations.end(), byRva))
        std::stable_sort(m_Rel32Locations.begin(), m_Rel32Locations.end(), byRva);
    return true;
}

bool DisassemblerElf::NumberRel32Targets(GrowableArray<uint32_t> *distinct)
{
    return NumberTargets(
        m_Rel32Locations.Size(),
        [this](size_t i) -> uint32_t & { return m_Rel32Locations[i].label; }, distinct);
}

// Every target the scan found gets its label before the walk. The walk may pass over some
// candidates (an absolute location covers them); their labels end up without a reference
// and are dropped before numbering, so the map holds what lookups during the walk would
// have made.
bool DisassemblerElf::LabelRel32Targets(ParsedProgram *program)
{
    GrowableArray<uint32_t> distinct;
    return NumberRel32Targets(&distinct)
           && (distinct.Empty()
               || program->Rel32Labels().FillInOrder(distinct.Data(), distinct.Size()));
}

void DisassemblerElf::FinishLabels(ParsedProgram *program)
{
    program->Rel32Labels().RemoveIf([](const Label &label) { return label.count == 0; });
    NumberLabelsInOrder(program);
}

Label *DisassemblerElf::Rel32LabelFor(const Rel32Candidate &rel, uint32_t rva,
                                      ParsedProgram *program)
{
    // Where section and program headers disagree, the walk's section places the reference
    // elsewhere than the scan did, and its target moves with it.
    return rva == rel.rva ? program->Rel32LabelNumbered(rel.label)
                          : program->Rel32LabelAt(rva + RelativeTargetOf(rel));
}

// Slides one byte at a time, and after a match whose target lies in a loadable segment resumes
// past the 4-byte field, so recorded candidates never overlap.
bool DisassemblerElf::ScanX86Section(const Section &section, bool x64)
{
    const uint64_t end = section.offset + section.size;
    uint64_t e = section.offset;
    while (e < end) {
        X86Candidate form;
        if (MatchX86Candidate(Start() + e, static_cast<size_t>(end - e), x64, &form)) {
            const uint64_t field = e + form.fieldOffset;
            const auto rva = static_cast<uint32_t>(section.addr + (field - section.offset));
            // The displacement counts from the end of its field.
            const uint32_t relativeTarget = ReadLE32(Start() + field) + 4;
            if (TargetInLoadedSegment(rva + relativeTarget)) {
                if (!AddRel32(rva, relativeTarget, field))
                    return false;
                e = field + 4;
                continue;
            }
        }
        ++e;
    }
    return true;
}

bool DisassemblerElf::Disassemble(ParsedProgram *program)
{
    // Disassembling needs a successful CheckHeader first.
    if (!HeaderChecked())
        return false;
    program->SetImageBase(0);
    // Keeping Length() below kBeyondImage keeps every file offset below that marker and within 32
    // bits; all locations and labels exist before the walk starts.
    if (Length() >= kBeyondImage || m_ProgramCount > kMaxProgramHeaders || !SectionsInsideImage()
        || !FindAbs32Locations() || !FindRel32Locations() || !LabelRel32Targets(program))
        return false;
    if (!WalkFile(program))
        return false;
    FinishLabels(program);
    return true;
}

bool DisassemblerElf::WalkFile(ParsedProgram *program)
{
    m_Abs32Offsets.Truncate(0);
    for (uint32_t rva : m_Abs32Locations) {
        uint64_t offset;
        if (!RvaToFileOffset(rva, &offset) || !m_Abs32Offsets.Push(offset))
            return false;
    }
    // Every relative candidate must map to file bytes, or disassembly fails.
    for (const Rel32Candidate &location : m_Rel32Locations) {
        uint64_t offset;
        if (!RvaToFileOffset(location.rva, &offset))
            return false;
    }
    m_NextAbs32 = 0;
    m_NextRel32 = 0;
    // SIZE_MAX matches no index, so NextRel32Offset computes its first offset afresh.
    m_OffsetOfRel32 = SIZE_MAX;
    m_Emitted = 0;
    // Starting at 0 emits the headers and anything before the first section as plain bytes.
    uint64_t position = 0;
    for (size_t i = 0; i < m_SectionCount; ++i) {
        if (!WalkSection(SectionAt(i), &position, program))
            return false;
    }
    if (position < Length() && !EmitFileBytes(program, position, Length()))
        return false;
    SkipDropped();
    // Succeeds only if every absolute location was emitted or dropped.
    return m_NextAbs32 == m_Abs32Offsets.Size();
}

// True when no two code sections overlap in the file and the walk would place every candidate
// where the scan found it. With begins sorted, any overlap shows between neighbours: for [0,100)
// and [80,120), 80 < 100.
bool DisassemblerElf::ReferencesStayInPlace() const
{
    // Headers may list tens of thousands of sections: overlaps are found between neighbours
    // in file order rather than pair by pair.
    struct Span {
        uint64_t begin, end;
    };
    GrowableArray<Span> scanned;
    for (size_t i = 0; i < m_SectionCount; ++i) {
        const Section section = SectionAt(i);
        if (section.type == kProgBits && section.size != 0
            && !scanned.Push({section.offset, section.offset + section.size}))
            return false;
    }
    std::sort(scanned.begin(), scanned.end(),
              [](const Span &a, const Span &b) { return a.begin < b.begin; });
    for (size_t i = 1; i < scanned.Size(); ++i) {
        if (scanned[i].begin < scanned[i - 1].end)
            return false;
    }
    return std::all_of(m_Rel32Locations.begin(), m_Rel32Locations.end(), [this](const Rel32Candidate &rel) {
        return WalkOffsetOf(rel) == rel.scanOffset;
    });
}

uint32_t DisassemblerElf::WalkOffsetOf(const Rel32Candidate &rel) const
{
    uint64_t offset;
    if (!RvaToFileOffset(rel.rva, &offset) || offset >= Length())
        return kBeyondImage;
    return static_cast<uint32_t>(offset);
}

// Caches the walk offset of the candidate at m_NextRel32, recomputing only after the cursor has
// moved.
uint32_t DisassemblerElf::NextRel32Offset()
{
    if (m_OffsetOfRel32 != m_NextRel32) {
        m_OffsetOfRel32 = m_NextRel32;
        m_NextRel32Offset = WalkOffsetOf(m_Rel32Locations[m_NextRel32]);
    }
    return m_NextRel32Offset;
}

bool DisassemblerElf::WalkSection(const Section &section, uint64_t *position, ParsedProgram *program)
{
    // A section without file data may claim an offset past the end of the file (Go puts
    // .noptrbss there); the gap before it ends with the image.
    const uint64_t gapEnd = std::min<uint64_t>(section.offset, Length());
    if (*position < gapEnd && !EmitFileBytes(program, *position, gapEnd))
        return false;
    // A section without data of its own that lies behind the walk (Go lists a note near the
    // start of the file last) does not move the walk back: moving back would cover its bytes
    // twice, and the program would no longer assemble to the image.
    const bool emitsData = section.type == kProgBits || section.type == kRel;
    if (emitsData || section.offset > *position)
        *position = section.offset;
    // Code and relocation sections move the walk past themselves; other kinds leave their bytes to
    // the next gap or the final run.
    switch (section.type) {
    case kProgBits:
        *position = section.offset + section.size;
        return EmitProgBits(section, program);
    case kRel:
        *position = section.offset + section.size;
        return EmitRelocationSection(section, program);
    case kNoBits:
    case kInitArray:
    case kFiniArray:
        // Locations inside these sections are marked dropped, so the code walk neither stops at
        // them nor fails on them.
        for (size_t k = m_NextAbs32; k < m_Abs32Offsets.Size(); ++k) {
            uint64_t &offset = m_Abs32Offsets[k];
            if (offset != kNoOffset && offset >= section.offset && offset - section.offset < section.size) {
                LogDebug("Skipping relocation entry for unsupported section: " + std::to_string(section.type));
                offset = kNoOffset;
            }
        }
        return true;
    default: {
        // Only logs: the location stays pending, so EmitProgBits later finds it behind its start
        // or WalkFile finds it unconsumed, and the walk fails.
        const uint64_t next = NextAbs32Offset();
        if (next != kNoOffset && next >= section.offset && next - section.offset < section.size)
            LogDebug("Relocation address in unrecognized ELF section: " + std::to_string(section.type));
        return true;
    }
    }
}

void DisassemblerElf::SkipDropped()
{
    while (m_NextAbs32 < m_Abs32Offsets.Size() && m_Abs32Offsets[m_NextAbs32] == kNoOffset)
        ++m_NextAbs32;
}

uint64_t DisassemblerElf::NextAbs32Offset()
{
    SkipDropped();
    return m_NextAbs32 < m_Abs32Offsets.Size() ? m_Abs32Offsets[m_NextAbs32] : kNoOffset;
}

bool DisassemblerElf::EmitRel32Reference(const Rel32Candidate &rel, uint32_t rva,
                                         ParsedProgram *program)
{
    return program->EmitRel32(Rel32LabelFor(rel, rva, program));
}

// Reads the displacement where the scan found it, not where the walk is.
uint32_t DisassemblerElf::RelativeTargetOf(const Rel32Candidate &rel) const
{
    // The displacement counts from the end of its field.
    return ReadLE32(Start() + rel.scanOffset) + 4;
}

uint16_t DisassemblerElf::Rel32Size(const Rel32Candidate &) const
{
    return 4;
}

// Stops at each absolute location and at each candidate whose four bytes fit before the next stop;
// a location at a candidate's offset wins, and the candidate is passed over once behind the walk.
bool DisassemblerElf::EmitProgBits(const Section &section, ParsedProgram *program)
{
    if (!program->EmitOrigin(static_cast<uint32_t>(section.addr)))
        return false;
    const uint64_t end = section.offset + section.size;
    uint64_t offset = section.offset;
    while (offset < end) {
        const uint64_t abs = NextAbs32Offset();
        if (abs < offset)
            return false; // an absolute location the walk has already passed
        uint64_t stop = std::min(end, abs);
        while (m_NextRel32 < m_Rel32Locations.Size() && NextRel32Offset() < offset)
            ++m_NextRel32;
        const Rel32Candidate *rel =
            m_NextRel32 < m_Rel32Locations.Size() ? &m_Rel32Locations[m_NextRel32] : nullptr;
        const uint32_t relOffset = rel ? NextRel32Offset() : kBeyondImage;
        // kBeyondImage plus 4 never fits, as stop is at most Length().
        if (rel && uint64_t{relOffset} + 4 <= stop)
            stop = relOffset;
        if (!EmitFileBytes(program, offset, stop))
            return false;
        offset = stop;
        if (offset >= end)
            break;
        if (offset == abs) {
            // The 4 bytes at the location are read as the address to label.
            if (!FitsIn(offset, 4, Length()) ||
                !program->EmitAbs32(program->Abs32LabelAt(ReadLE32(Start() + offset))))
                return false;
            ++m_NextAbs32;
            offset += 4;
            m_Emitted += 4;
        } else if (rel && relOffset == offset) {
            const auto rva = static_cast<uint32_t>(section.addr + (offset - section.offset));
            if (!EmitRel32Reference(*rel, rva, program))
                return false;
            ++m_NextRel32;
            const uint16_t size = Rel32Size(*rel);
            offset += size;
            m_Emitted += size;
        } else {
            return false;
        }
    }
    return m_Emitted <= kMaxCoverage * Length();
}

// An empty or reversed range emits nothing and one past Length() fails; every byte counts toward
// the kMaxCoverage cap before it is emitted.
bool DisassemblerElf::EmitFileBytes(ParsedProgram *program, uint64_t from, uint64_t to)
{
    if (from >= to)
        return true;
    if (to > Length())
        return false;
    m_Emitted += to - from;
    return m_Emitted <= kMaxCoverage * Length() && program->EmitBytes(Start() + from, to - from);
}

} // namespace vxpatch
