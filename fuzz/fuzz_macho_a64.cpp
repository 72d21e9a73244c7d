// Arbitrary bytes through the arm64 Mach-O reader (readerfuzz.h).
#include "readerfuzz.h"

// The container writer's side, which the header exercises, links the maker library.
#include "vxpatch/program/make/rarereferences.h"

#include "vxpatch/disassemblers/disassembler_machoa64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return vxfuzz::FuzzReader<vxpatch::DisassemblerMachoA64>(data, size);
}
