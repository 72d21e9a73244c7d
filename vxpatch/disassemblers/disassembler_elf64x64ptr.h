// Reader of x86-64 ELF images for the second patch format that takes, besides the decoding
// reader's relative references in code, the 8-byte slots of the R_X86_64_RELATIVE relocations
// as absolute references: the GOT, vtables, .data.rel.ro, .init_array and every other pointer
// a position-independent image lists for the loader. When code moves, each of those pointers
// changes; as references to labels they cost nothing. It is its own kind because patches of
// the older kinds must keep disassembling to exactly the programs they were made from.
//
// The relocation table itself stays bytes: the format-2 maker leaves the addends of its
// relative entries to the applier, and what remains is slot addresses that move together.
#pragma once

#include "vxpatch/disassemblers/disassembler_elf64slots.h"

namespace vxpatch {

class DisassemblerElf64X64Ptr : public DisassemblerElf64Slots {
public:
    DisassemblerElf64X64Ptr(const uint8_t *start, size_t length) : DisassemblerElf64Slots(start, length) {}
    ExecutableType Type() const override { return EXE_ELF_64_X64_PTR; }
    bool Disassemble(ParsedProgram *program) override;

protected:
    uint16_t MachineType() const override { return 62; }
    uint32_t RelativeType() const override { return 8; } // R_X86_64_RELATIVE
    // The addend may have been zeroed for the applier to recompute, so the slot is judged by
    // what it holds alone.
    bool TakesRelaSlot(uint64_t value, uint64_t) const override { return PointsIntoImage(value); }
    bool TakesRelrSlot(uint64_t value) const override { return PointsIntoImage(value); }
    bool RegeneratesTable() const override { return false; }

private:
    // A linker that leaves slots for the loader to fill writes zero there, and zero lies in
    // the first segment of a shared object; a slot that points nowhere is data.
    bool PointsIntoImage(uint64_t value) const;
};

} // namespace vxpatch
