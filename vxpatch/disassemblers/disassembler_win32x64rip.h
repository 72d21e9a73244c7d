// Reader of x86-64 PE images (PE32+) for the second patch format. It reads the image as
// the first format's x86-64 reader does, but finds the relative references of .text by
// decoding its instructions, so that every RIP-relative data reference becomes a label, not
// only the few forms a byte-wise guess can place. It is its own kind because patches of the
// older kind must keep disassembling to exactly the programs they were made from.
#pragma once

#include "vxpatch/disassemblers/disassembler_win32.h"

namespace vxpatch {

class DisassemblerWin32X64Rip : public DisassemblerWin32 {
public:
    DisassemblerWin32X64Rip(const uint8_t *start, size_t length)
        : DisassemblerWin32(start, length, true, CodeScan::Decode)
    {
    }
    ExecutableType Type() const override { return EXE_WIN_32_X64_RIP; }
};

} // namespace vxpatch
