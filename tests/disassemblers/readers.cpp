/*
 * Builds the disassembler named by a Reader value over a byte vector, runs the header check and
 * disassembly, and turns the parsed instruction stream back into references. References replays
 * the instructions to recover each reference's position and target. Rel32Positions keeps only the
 * positions of the relative references.
 */
#include "readers.h"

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

namespace vxtest {

using namespace vxpatch;

// The reader receives only a pointer and a size, so the vector must outlive the returned reader; a
// value matching no case returns null.
std::unique_ptr<Disassembler> MakeReader(Reader reader, const std::vector<uint8_t> &bytes)
{
    const uint8_t *data = bytes.data();
    const size_t size = bytes.size();
    switch (reader) {
    case Reader::MachO: return std::make_unique<DisassemblerMacho>(data, size);
    case Reader::Elf32X86: return std::make_unique<DisassemblerElf32X86>(data, size);
    case Reader::Elf64X64: return std::make_unique<DisassemblerElf64X64>(data, size);
    case Reader::Elf32Arm: return std::make_unique<DisassemblerElf32ARM>(data, size);
    case Reader::Win32X86: return std::make_unique<DisassemblerWin32X86>(data, size);
    case Reader::Win32X64: return std::make_unique<DisassemblerWin32X64>(data, size);
    case Reader::MachOA64: return std::make_unique<DisassemblerMachoA64>(data, size);
    case Reader::Elf64A64: return std::make_unique<DisassemblerElf64A64>(data, size);
    case Reader::Win32X64Rip: return std::make_unique<DisassemblerWin32X64Rip>(data, size);
    case Reader::Elf64X64Rip: return std::make_unique<DisassemblerElf64X64Rip>(data, size);
    case Reader::Elf64X64Ptr: return std::make_unique<DisassemblerElf64X64Ptr>(data, size);
    }
    return nullptr;
}

// Disassemble runs only if CheckHeader succeeded, through &&, and ok is false on either failure;
// the program is built from the reader's type, and `image` must outlive the result.
Disassembled Disassemble(Reader kind, const std::vector<uint8_t> &image)
{
    Disassembled d;
    d.reader = MakeReader(kind, image);
    d.program = std::make_unique<ParsedProgram>(d.reader->Type());
    d.ok = d.reader->CheckHeader() && d.reader->Disassemble(d.program.get());
    return d;
}

std::vector<Reference> References(const ParsedProgram &program)
{
    std::vector<Reference> references;
    // Positions come from replay: an origin sets rva, byte runs advance it by their value, 32-bit
    // references by 4 and other references by their own value. Unlisted kinds neither record nor
    // advance. For example, origin 0x1000 followed by three bytes puts a rel32 at 0x1003 and moves
    // rva to 0x1007.
    uint32_t rva = 0;
    for (const Instruction &insn : program.Instructions()) {
        switch (insn.kind) {
        case InsnOrigin: rva = insn.value; break;
        case InsnByte:
        case InsnBytes: rva += insn.value; break;
        case InsnRel32:
        case InsnAbs32:
            references.push_back({insn.kind, rva, insn.label->rva});
            rva += 4;
            break;
        case InsnRel32Arm:
        case InsnA64Branch:
        case InsnA64PcRelative:
        case InsnAbs64:
            references.push_back({insn.kind, rva, insn.label->rva});
            rva += insn.value;
            break;
        case InsnA64Low12:
            // Low-12 parts are recorded with target 0, without reading any label.
            references.push_back({insn.kind, rva, 0});
            rva += insn.value;
            break;
        default: break;
        }
    }
    return references;
}

std::vector<uint32_t> Rel32Positions(const ParsedProgram &program)
{
    std::vector<uint32_t> positions;
    for (const Reference &reference : References(program)) {
        // Keeps every recorded kind except the absolute ones and the low-12 parts, leaving Rel32,
        // Rel32Arm, A64Branch and A64PcRelative.
        if (reference.kind != InsnAbs32 && reference.kind != InsnAbs64 && reference.kind != InsnA64Low12)
            positions.push_back(reference.at);
    }
    return positions;
}

} // namespace vxtest
