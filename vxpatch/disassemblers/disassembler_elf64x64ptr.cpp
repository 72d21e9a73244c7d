/*
 * Emits x86-64 images through an X64ImageWriter over the whole image, fed by WriteImage.
 */
#include "vxpatch/disassemblers/disassembler_elf64x64ptr.h"

#include "vxpatch/disassemblers/x64imagewriter.h"

namespace vxpatch {

bool DisassemblerElf64X64Ptr::Disassemble(ParsedProgram *program)
{
    X64ImageWriter writer(Start(), Length());
    return WriteImage(&writer, program);
}

bool DisassemblerElf64X64Ptr::PointsIntoImage(uint64_t value) const
{
    // Zero, values above 32 bits and values outside loaded segments are not taken as pointers.
    return value != 0 && value <= UINT32_MAX && TargetInLoadedSegment(static_cast<uint32_t>(value));
}

} // namespace vxpatch
