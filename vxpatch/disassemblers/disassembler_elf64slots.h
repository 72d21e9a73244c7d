// Base of the 64-bit ELF readers whose absolute references are the slots of the image's
// relative relocations (RELA entries of the architecture's relative type, and RELR lists):
// each such slot holds an address in the image, and becomes a reference to its label. They
// share the ELF header check with the other ELF readers and nothing of their walk: the image
// is emitted by an image writer (imagewriter.h) of the instruction set, which the subclass
// makes.
#pragma once

#include "vxpatch/disassemblers/disassembler_elf.h"

namespace vxpatch {

class ImageWriter;

class DisassemblerElf64Slots : public DisassemblerElf64 {
protected:
    DisassemblerElf64Slots(const uint8_t *start, size_t length) : DisassemblerElf64(start, length) {}

    // The walk of the older readers, which these serve, is not used.
    bool RelocationToRva(uint64_t, uint64_t, uint32_t *) const override { return false; }
    bool EmitRelocationSection(const Section &, ParsedProgram *) override { return false; }
    bool ScanSectionForRel32(const Section &) override { return false; }

    // The relocation type (symbol index 0) whose slots hold addresses.
    virtual uint32_t RelativeType() const = 0;
    // Whether the slot of a RELA entry, holding `value`, is taken; `addend` is the entry's.
    virtual bool TakesRelaSlot(uint64_t value, uint64_t addend) const = 0;
    // Whether a slot listed by a RELR section, holding `value`, is taken.
    virtual bool TakesRelrSlot(uint64_t value) const = 0;
    // Whether the writer is told where the first table of relative entries lies, so that
    // assembly may regenerate it.
    virtual bool RegeneratesTable() const = 0;

    // Tells `writer` the image's segments, sections and slots and has it emit the program.
    bool WriteImage(ImageWriter *writer, ParsedProgram *program);

private:
    bool AddRelaPointers(const Section &section, ImageWriter *writer);
    bool AddRelrPointers(const Section &section, ImageWriter *writer);
    bool Spend();
    // The file offset of the 8-byte slot at `address`, when it lies in a segment's file data.
    bool SlotOffset(uint64_t address, uint64_t *offset) const;

    bool m_TableSet = false;
    uint64_t m_Budget = 0;
};

} // namespace vxpatch
