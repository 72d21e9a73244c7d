#include "vxpatch/disassemblers/detection.h"

#include "vxpatch/disassemblers/disassembler_elf32arm.h"
#include "vxpatch/disassemblers/disassembler_elf32x86.h"
#include "vxpatch/disassemblers/disassembler_elf64x64.h"
#include "vxpatch/disassemblers/disassembler_elf64x64ptr.h"
#include "vxpatch/disassemblers/disassembler_elf64x64rip.h"
#include "vxpatch/disassemblers/disassembler_elf64a64.h"
#include "vxpatch/disassemblers/disassembler_macho.h"
#include "vxpatch/disassemblers/disassembler_machoa64.h"
#include "vxpatch/disassemblers/disassembler_win32x64.h"
#include "vxpatch/disassemblers/disassembler_win32x64rip.h"
#include "vxpatch/disassemblers/disassembler_win32x86.h"
#include "vxpatch/program/trimlabels.h"

#include <new>

namespace vxpatch {

namespace {

using Factory = Disassembler *(*)(const uint8_t *start, size_t length);

template <typename T>
Disassembler *Make(const uint8_t *start, size_t length)
{
    return new (std::nothrow) T(start, length);
}

// Detection order: PE x86, PE x64, ELF x86, ELF x86-64, ELF ARM, Mach-O, Mach-O arm64, ELF
// aarch64. Ends with null. The decoding x86-64 readers stand just before the readers of the
// same images whose kinds the first format carries: a format that carries both takes the
// decoding one, and the first format passes over it to the reader it always took. The ELF
// reader of pointer slots stands before the decoding ELF reader, which the maker still tries
// for the same elements (elementreadings.h).
const Factory kDetectionOrder[] = {
    Make<DisassemblerWin32X86>,
    Make<DisassemblerWin32X64Rip>,
    Make<DisassemblerWin32X64>,
    Make<DisassemblerElf32X86>,
    Make<DisassemblerElf64X64Ptr>,
    Make<DisassemblerElf64X64Rip>,
    Make<DisassemblerElf64X64>,
    Make<DisassemblerElf32ARM>,
    Make<DisassemblerMacho>,
    Make<DisassemblerMachoA64>,
    Make<DisassemblerElf64A64>,
    nullptr,
};

} // namespace

std::unique_ptr<Disassembler> FindDisassembler(const uint8_t *start, size_t length,
                                               PatchFormat format, ExecutableType kind)
{
    for (const Factory *make = kDetectionOrder; *make; ++make) {
        std::unique_ptr<Disassembler> candidate((*make)(start, length));
        if (candidate && candidate->CheckHeader() && FormatAllowsKind(format, candidate->Type())
            && (kind == EXE_UNKNOWN || candidate->Type() == kind))
            return candidate;
    }
    return nullptr;
}

namespace {

Status Disassemble(const uint8_t *start, size_t length, PatchFormat format, ExecutableType kind,
                   bool trimmed, std::unique_ptr<ParsedProgram> *out)
{
    out->reset();
    std::unique_ptr<Disassembler> disassembler = FindDisassembler(start, length, format, kind);
    if (!disassembler)
        return StatusInputNotRecognized;
    std::unique_ptr<ParsedProgram> program(new (std::nothrow) ParsedProgram(disassembler->Type()));
    if (!program)
        return StatusDisassemblyFailed;
    if (trimmed)
        program->SetTrimmedOnceRead();
    if (!disassembler->Disassemble(program.get()))
        return StatusDisassemblyFailed;
    if (trimmed && !TrimLabels(program.get()))
        return StatusTrimFailed;
    *out = std::move(program);
    return StatusOk;
}

} // namespace

Status DisassembleElement(const uint8_t *start, size_t length, PatchFormat format,
                          ExecutableType kind, std::unique_ptr<ParsedProgram> *out)
{
    return Disassemble(start, length, format, kind, false, out);
}

Status DisassembleTrimmedElement(const uint8_t *start, size_t length, PatchFormat format,
                                 ExecutableType kind, std::unique_ptr<ParsedProgram> *out)
{
    return Disassemble(start, length, format, kind, true, out);
}

Status IdentifyExecutable(const uint8_t *start, size_t length, PatchFormat format,
                          ExecutableType *type, size_t *imageLength)
{
    std::unique_ptr<Disassembler> disassembler = FindDisassembler(start, length, format);
    *type = disassembler ? disassembler->Type() : EXE_UNKNOWN;
    *imageLength = disassembler ? disassembler->Length() : 0;
    return disassembler ? StatusOk : StatusInputNotRecognized;
}

} // namespace vxpatch
