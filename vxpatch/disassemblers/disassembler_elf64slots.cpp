#include "vxpatch/disassemblers/disassembler_elf64slots.h"

#include "vxpatch/disassemblers/imagewriter.h"
#include "vxpatch/disassemblers/imagebytes.h"

namespace vxpatch {

namespace {

constexpr uint32_t kNoBits = 8;
constexpr uint32_t kRela = 4;
constexpr uint32_t kRelr = 19;
constexpr uint32_t kLoadable = 1;
constexpr uint64_t kAlloc = 2;
constexpr uint64_t kExecInstr = 4;
constexpr uint64_t kRelaEntrySize = 24;
constexpr uint64_t kPointerSize = 8;
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
// Every address is checked against the program headers one by one; real images have about
// ten.
constexpr size_t kMaxProgramHeaders = 1024;

} // namespace

// Relocation sections may overlap, or all cover the whole file; an image has no more slots
// than 8-byte words, so reading more entries than that is refused.
bool DisassemblerElf64Slots::Spend()
{
    if (m_Budget == 0)
        return false;
    --m_Budget;
    return true;
}

bool DisassemblerElf64Slots::SlotOffset(uint64_t address, uint64_t *offset) const
{
    return address <= kMax32 && RvaToFileOffset(static_cast<uint32_t>(address), offset)
           && FitsIn(*offset, kPointerSize, Length());
}

bool DisassemblerElf64Slots::AddRelaPointers(const Section &section, ImageWriter *writer)
{
    if (section.entsize != kRelaEntrySize || !FitsIn(section.offset, section.size, Length()))
        return true;
    const uint64_t count = section.size / kRelaEntrySize;
    for (uint64_t i = 0; i < count; ++i) {
        if (!Spend())
            return false;
        const uint8_t *entry = Start() + section.offset + i * kRelaEntrySize;
        uint64_t slot;
        if (ReadLE64(entry + 8) != RelativeType() || !SlotOffset(ReadLE64(entry), &slot))
            continue;
        // The table is regenerated from the slots, so their entries must come first.
        if (RegeneratesTable() && !m_TableSet) {
            writer->SetRelocationTable(section.offset + i * kRelaEntrySize,
                                       (count - i) * kRelaEntrySize);
            m_TableSet = true;
        }
        if (TakesRelaSlot(ReadLE64(Start() + slot), ReadLE64(entry + 16)) && !writer->AddPointer(slot))
            return false;
    }
    return true;
}

// Packed relative relocations: an even entry is the address of a slot, an odd one a bitmap
// of the 63 slots after the last address.
bool DisassemblerElf64Slots::AddRelrPointers(const Section &section, ImageWriter *writer)
{
    if (!FitsIn(section.offset, section.size, Length()))
        return true;
    uint64_t where = 0;
    for (uint64_t i = 0; i + kPointerSize <= section.size; i += kPointerSize) {
        const uint64_t entry = ReadLE64(Start() + section.offset + i);
        uint64_t slot;
        if ((entry & 1) == 0) {
            if (!Spend())
                return false;
            if (SlotOffset(entry, &slot) && TakesRelrSlot(ReadLE64(Start() + slot))
                && !writer->AddPointer(slot))
                return false;
            where = entry + kPointerSize;
            continue;
        }
        for (int bit = 1; bit < 64; ++bit) {
            if (((entry >> bit) & 1) && !Spend())
                return false;
            if (((entry >> bit) & 1) && SlotOffset(where + (bit - 1) * kPointerSize, &slot)
                && TakesRelrSlot(ReadLE64(Start() + slot)) && !writer->AddPointer(slot))
                return false;
        }
        where += 63 * kPointerSize;
    }
    return true;
}

bool DisassemblerElf64Slots::WriteImage(ImageWriter *writer, ParsedProgram *program)
{
    if (!HeaderChecked() || ProgramHeaderCount() > kMaxProgramHeaders)
        return false;
    for (size_t i = 0; i < ProgramHeaderCount(); ++i) {
        uint32_t type;
        uint64_t offset, vaddr, filesz, memsz;
        ProgramHeaderAt(i, &type, &offset, &vaddr, &filesz, &memsz);
        if (type == kLoadable && vaddr <= kMax32
            && !writer->AddTargetRange(static_cast<uint32_t>(vaddr), memsz))
            return false;
    }
    m_TableSet = false;
    m_Budget = Length() / kPointerSize;
    for (size_t i = 0; i < SectionCount(); ++i) {
        const Section section = SectionAt(i);
        const bool loaded = (section.flags & kAlloc) && section.type != kNoBits && section.addr <= kMax32;
        if (loaded
            && !writer->AddSpan(ImageSpan{section.offset, section.size, static_cast<uint32_t>(section.addr),
                                       (section.flags & kExecInstr) != 0}))
            return false;
        if ((section.type == kRela && !AddRelaPointers(section, writer))
            || (section.type == kRelr && !AddRelrPointers(section, writer)))
            return false;
    }
    return writer->Write(program);
}

} // namespace vxpatch
