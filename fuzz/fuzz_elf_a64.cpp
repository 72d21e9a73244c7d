// Arbitrary bytes through the ELF aarch64 reader (readerfuzz.h).
#include "readerfuzz.h"

// The container writer's side, which the header exercises, links the maker library.
#include "vxpatch/program/make/rarereferences.h"

#include "vxpatch/disassemblers/disassembler_elf64a64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return vxfuzz::FuzzReader<vxpatch::DisassemblerElf64A64>(data, size);
}
