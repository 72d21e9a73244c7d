// Reader of x86-64 ELF images for the second patch format. It reads the image as the first
// format's x86-64 reader does, but finds relative references by decoding the instructions
// of the executable sections, so that every RIP-relative data reference becomes a label,
// not only the few forms a byte-wise guess can place; sections that hold no code are not
// searched, as nothing in them is an instruction. It is its own kind because patches of the
// older kind must keep disassembling to exactly the programs they were made from.
#pragma once

#include "vxpatch/disassemblers/disassembler_elf.h"

namespace vxpatch {

class DisassemblerElf64X64Rip : public DisassemblerElf64 {
public:
    DisassemblerElf64X64Rip(const uint8_t *start, size_t length) : DisassemblerElf64(start, length) {}
    ExecutableType Type() const override { return EXE_ELF_64_X64_RIP; }

protected:
    uint16_t MachineType() const override { return 62; }
    // RELA relocations carry their addends, which the engine does not regenerate.
    bool RelocationToRva(uint64_t, uint64_t, uint32_t *) const override { return false; }
    bool EmitRelocationSection(const Section &section, ParsedProgram *program) override
    {
        return EmitFileBytes(program, section.offset, section.offset + section.size);
    }
    bool ScanSectionForRel32(const Section &section) override;
};

} // namespace vxpatch
