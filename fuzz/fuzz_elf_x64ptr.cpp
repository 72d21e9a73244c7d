// Arbitrary bytes through the x86-64 ELF reader of pointer slots (readerfuzz.h): whatever
// it accepts must come back exactly, slots and code alike.
#include "readerfuzz.h"

// The container writer's side, which the header exercises, links the maker library.
#include "vxpatch/program/make/rarereferences.h"

#include "vxpatch/disassemblers/disassembler_elf64x64ptr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return vxfuzz::FuzzReader<vxpatch::DisassemblerElf64X64Ptr>(data, size);
}
