/*
 * Emits aarch64 images through an A64ImageWriter over the whole image, fed by WriteImage.
 */
#include "vxpatch/disassemblers/disassembler_elf64a64.h"

#include "vxpatch/disassemblers/a64imagewriter.h"

namespace vxpatch {

bool DisassemblerElf64A64::Disassemble(ParsedProgram *program)
{
    A64ImageWriter writer(Start(), Length());
    return WriteImage(&writer, program);
}

} // namespace vxpatch
