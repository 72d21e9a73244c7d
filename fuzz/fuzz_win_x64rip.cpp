// Arbitrary bytes through the decoding x86-64 PE reader (readerfuzz.h), beside the
// first format's reader of the same images.
#include "readerfuzz.h"

// The container writer's side, which the header exercises, links the maker library.
#include "vxpatch/program/make/rarereferences.h"

#include "vxpatch/disassemblers/disassembler_win32x64.h"
#include "vxpatch/disassemblers/disassembler_win32x64rip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return vxfuzz::FuzzReaderBeside<vxpatch::DisassemblerWin32X64Rip, vxpatch::DisassemblerWin32X64>(data, size);
}
