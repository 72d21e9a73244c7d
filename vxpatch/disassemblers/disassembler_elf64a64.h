// Reader of ELF aarch64 images: the slots of their R_AARCH64_RELATIVE relocations are the
// absolute references (disassembler_elf64slots.h), the table of those entries is regenerated
// on assembly when it lists exactly those slots, and code is emitted by A64ImageWriter.
#pragma once

#include "vxpatch/disassemblers/disassembler_elf64slots.h"
#include "vxpatch/program/relocationtables.h"

namespace vxpatch {

class DisassemblerElf64A64 : public DisassemblerElf64Slots {
public:
    DisassemblerElf64A64(const uint8_t *start, size_t length) : DisassemblerElf64Slots(start, length) {}
    ExecutableType Type() const override { return EXE_ELF_64_ARM64; }
    bool Disassemble(ParsedProgram *program) override;

protected:
    uint16_t MachineType() const override { return 183; }
    uint32_t RelativeType() const override { return kElfRelocRelativeA64; }
    // The linker leaves some slots for the loader to fill; those hold nothing to refer to.
    bool TakesRelaSlot(uint64_t value, uint64_t addend) const override { return value == addend; }
    bool TakesRelrSlot(uint64_t) const override { return true; }
    bool RegeneratesTable() const override { return true; }
};

} // namespace vxpatch
