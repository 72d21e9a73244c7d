#include "vxpatch/disassemblers/disassembler_elf64x64rip.h"

#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/disassemblers/x64instructions.h"

namespace vxpatch {

namespace {

constexpr uint64_t kExecutable = 4; // SHF_EXECINSTR

} // namespace

bool DisassemblerElf64X64Rip::ScanSectionForRel32(const Section &section)
{
    if (!(section.flags & kExecutable))
        return true;
    const uint8_t *code = Start() + section.offset;
    X64CodeWalk walk(code, static_cast<size_t>(section.size));
    X64Reference ref;
    while (walk.Next(&ref)) {
        const auto rva = static_cast<uint32_t>(section.addr + ref.field);
        const uint32_t displacement = ReadLE32(code + ref.field);
        // Assembly writes the label's address less the end of the field, so the label stands
        // `tail` bytes before the address the instruction means (the immediate's size);
        // whether the reference is kept goes by the address meant.
        const uint32_t relativeTarget = displacement + 4;
        // The walk emits the field where the program headers put its address; where they
        // disagree with the section header, the bytes there are not these, and the label
        // would not give them back.
        uint64_t walkOffset;
        const uint64_t fileOffset = section.offset + ref.field;
        if (!LabelAddress(rva + relativeTarget) || !TargetInLoadedSegment(rva + relativeTarget + ref.tail)
            || !RvaToFileOffset(rva, &walkOffset) || walkOffset != fileOffset)
            continue;
        if (!AddRel32(rva, relativeTarget, fileOffset))
            return false;
    }
    return true;
}

} // namespace vxpatch
