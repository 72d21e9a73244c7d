// Arbitrary bytes through every executable reader, not only the one detection picks, and
// each accepted program through encode, store, load and assemble: no reader may read outside
// the bytes or stall, and whatever it accepts must encode and assemble.
#include "vxpatch/disassemblers/detection.h"
#include "vxpatch/disassemblers/disassembler_elf32arm.h"
#include "vxpatch/disassemblers/disassembler_elf32x86.h"
#include "vxpatch/disassemblers/disassembler_elf64a64.h"
#include "vxpatch/disassemblers/disassembler_elf64x64.h"
#include "vxpatch/disassemblers/disassembler_elf64x64ptr.h"
#include "vxpatch/disassemblers/disassembler_elf64x64rip.h"
#include "vxpatch/disassemblers/disassembler_macho.h"
#include "vxpatch/disassemblers/disassembler_machoa64.h"
#include "vxpatch/disassemblers/disassembler_win32x64.h"
#include "vxpatch/disassemblers/disassembler_win32x64rip.h"
#include "vxpatch/disassemblers/disassembler_win32x86.h"
#include "vxpatch/program/assembleprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/encodeprogram.h"
#include "vxpatch/program/trimlabels.h"

#include <cstdlib>

using namespace vxpatch;

namespace {

// Runs one reader over the bytes and returns quietly when it refuses the header, the disassembly
// or the label trimming, but aborts when an accepted program fails to encode, store or load, since
// those steps must take whatever a reader yields.
template <typename T>
void Read(const uint8_t *data, size_t size)
{
    T reader(data, size);
    if (!reader.CheckHeader())
        return;
    // An accepted header must never claim more bytes than the input holds.
    if (reader.Length() > size)
        std::abort();
    ParsedProgram program(reader.Type());
    // A refusal by the reader or by TrimLabels is an allowed outcome for arbitrary bytes, not a
    // fault.
    if (!reader.Disassemble(&program) || !TrimLabels(&program))
        return;
    EncodedProgram encoded;
    if (EncodeProgram(program, &encoded) != StatusOk)
        std::abort();
    // Storing yields a set of streams; Combine joins them into one buffer so that Parse below
    // reads the program as it would be carried.
    ByteSinkSet sinks;
    ByteSink stored, assembled;
    if (StoreEncodedProgram(encoded, &sinks) != StatusOk || !sinks.Combine(&stored))
        std::abort();
    ByteSourceSet sources;
    EncodedProgram loaded;
    if (!sources.Parse(stored.Data(), stored.Size()) || LoadEncodedProgram(&sources, &loaded) != StatusOk)
        std::abort();
    // Assembly may refuse a program (a relocation page past 4096 entries), never crash.
    AssembleProgram(loaded, kNewestFormat, &assembled);
}

} // namespace

// Every reader sees every input, whatever detection would pick, so bytes shaped for one format
// still reach the other readers' parsing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Read<DisassemblerWin32X86>(data, size);
    Read<DisassemblerWin32X64>(data, size);
    Read<DisassemblerWin32X64Rip>(data, size);
    Read<DisassemblerElf32X86>(data, size);
    Read<DisassemblerElf64X64>(data, size);
    Read<DisassemblerElf64X64Rip>(data, size);
    Read<DisassemblerElf64X64Ptr>(data, size);
    Read<DisassemblerElf32ARM>(data, size);
    Read<DisassemblerMacho>(data, size);
    Read<DisassemblerMachoA64>(data, size);
    Read<DisassemblerElf64A64>(data, size);
    // Detection is checked under both patch formats: whatever it identifies must fit inside the
    // input and be a kind that format allows.
    for (const PatchFormat format : {PatchFormat::One, PatchFormat::Two}) {
        ExecutableType type;
        size_t length;
        if (IdentifyExecutable(data, size, format, &type, &length) == StatusOk
            && (length > size || !FormatAllowsKind(format, type)))
            std::abort();
    }
    return 0;
}
