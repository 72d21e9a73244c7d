// Reader of ELF aarch64 images. It shares the ELF header check with the other ELF readers
// and nothing else: absolute addresses are the slots of the R_AARCH64_RELATIVE relocations
// (RELA entries whose slot holds their addend, and RELR lists), the table of those entries is
// regenerated on assembly when it lists exactly those slots, and code and pointers are
// emitted by A64ImageWriter.
#pragma once

#include "vxpatch/disassemblers/disassembler_elf.h"

namespace vxpatch {

class A64ImageWriter;

class DisassemblerElf64A64 : public DisassemblerElf64 {
public:
    DisassemblerElf64A64(const uint8_t *start, size_t length) : DisassemblerElf64(start, length) {}
    ExecutableType Type() const override { return EXE_ELF_64_ARM64; }
    bool Disassemble(ParsedProgram *program) override;

protected:
    uint16_t MachineType() const override { return 183; }
    // The walk of the older readers, which these serve, is not used.
    bool RelocationToRva(uint64_t, uint64_t, uint32_t *) const override { return false; }
    bool EmitRelocationSection(const Section &, ParsedProgram *) override { return false; }
    bool ScanSectionForRel32(const Section &) override { return false; }

private:
    bool AddRelaPointers(const Section &section, A64ImageWriter *writer);
    bool AddRelrPointers(const Section &section, A64ImageWriter *writer);
    bool Spend();
    // The file offset of the 8-byte slot at `address`, when it lies in a segment's file data.
    bool SlotOffset(uint64_t address, uint64_t *offset) const;

    bool m_TableSet = false;
    uint64_t m_Budget = 0;
};

} // namespace vxpatch
