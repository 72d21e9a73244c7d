/*
 * Collects a disassembled image as a flat array of instructions: literal runs, origins, label
 * references and relocation-table markers. Labels are reference-counted as they are looked up.
 * Disassemblers call the Emit functions in image order. Adjacent literals merge into runs:
 * InsnByte copies its bytes into m_LiteralBytes, while InsnBytes points into the image.
 * InstructionCopyBytes produces the word each arm64 or abs64 instruction adds to the copy bytes,
 * which is the word the assembler's TakeWord reads back.
 */
#include "vxpatch/program/assemblyprogram.h"

#include "vxpatch/program/a64instructions.h"
#include "vxpatch/program/armbranch.h"
#include "vxpatch/program/encodedprogram.h"

#include "vxlog/log.h"

#include <cstring>

namespace vxpatch {

size_t InstructionCopyBytes(const Instruction &insn, uint8_t out[4])
{
    switch (insn.kind) {
    case InsnA64PcRelative:
        // Only the address bits are cleared; the label holds the address.
        WriteA64Word(MaskPcRelative(ReadA64Word(insn.bytes)), out);
        return 4;
    case InsnA64Low12:
        WriteA64Word(MaskLow12(ReadA64Word(insn.bytes)), out);
        return 4;
    case InsnAbs64:
        // Bytes 4 to 7 of the little-endian slot, the high 32 bits; the label gives the low half.
        std::memcpy(out, insn.bytes + 4, 4);
        return 4;
    default:
        return 0;
    }
}

ParsedProgram::ParsedProgram(ExecutableType kind) : m_Kind(kind) {}

bool ParsedProgram::Append(InstructionKind kind, uint32_t value, Label *label,
                           const uint8_t *bytes, uint16_t op)
{
    return m_Instructions.Push(Instruction{kind, op, value, label, bytes});
}

bool ParsedProgram::EmitOrigin(uint32_t rva)
{
    return Append(InsnOrigin, rva);
}

bool ParsedProgram::EmitByte(uint8_t value)
{
    // A run stops growing at UINT32_MAX, and the next byte starts a new run.
    const bool extendsRun = !m_Instructions.Empty() && m_Instructions.Back().kind == InsnByte &&
                            m_Instructions.Back().value < UINT32_MAX;
    // Reserving first means the Append below cannot fail after the byte has been pushed, so the
    // literal buffer and the run lengths never disagree.
    if (!extendsRun && !m_Instructions.Reserve(m_Instructions.Size() + 1))
        return false;
    if (!m_LiteralBytes.Push(value))
        return false;
    if (extendsRun)
        ++m_Instructions.Back().value;
    else
        Append(InsnByte, 1);
    return true;
}

bool ParsedProgram::EmitBytes(const uint8_t *bytes, size_t count)
{
    // value is 32 bits wide, so longer spans are split into runs of UINT32_MAX bytes each.
    while (count > UINT32_MAX) {
        if (!Append(InsnBytes, UINT32_MAX, nullptr, bytes))
            return false;
        bytes += UINT32_MAX;
        count -= UINT32_MAX;
    }
    if (!m_Instructions.Empty()) {
        Instruction &last = m_Instructions.Back();
        // An empty run stays an instruction of its own: it encodes as an empty copy.
        if (count != 0 && last.kind == InsnBytes && last.value != 0 && last.bytes + last.value == bytes
            && count <= UINT32_MAX - last.value) {
            last.value += static_cast<uint32_t>(count);
            return true;
        }
    }
    return Append(InsnBytes, static_cast<uint32_t>(count), nullptr, bytes);
}

bool ParsedProgram::EmitReference(InstructionKind kind, Label *label, uint32_t size,
                                  const uint8_t *bytes, uint16_t op)
{
    // A reference without a label could only be encoded as garbage; refusing it makes the
    // disassembly fail instead.
    if (!label) {
        vxlog::Log("REACHED UNREACHABLE", vxlog::LogLevel_ERROR);
        return false;
    }
    return Append(kind, size, label, bytes, op);
}

bool ParsedProgram::EmitRel32(Label *label)
{
    return EmitReference(InsnRel32, label);
}

bool ParsedProgram::EmitAbs32(Label *label)
{
    return EmitReference(InsnAbs32, label);
}

bool ParsedProgram::EmitRel32Arm(uint16_t op, Label *label, const uint8_t *bytes, uint16_t size)
{
    // Any other value would be encoded as an opcode of its own and assemble as something else.
    if (op < kArmOpFirst || op > kArmOpLast)
        return false;
    return EmitReference(InsnRel32Arm, label, size, bytes, op);
}

bool ParsedProgram::EmitTrimmedRel32Arm(uint16_t op, const uint8_t *bytes, uint16_t size)
{
    // Trimming fails on a branch without bytes to stand in for it.
    if (op < kArmOpFirst || op > kArmOpLast || size == 0)
        return false;
    return EmitBytes(bytes, size);
}

bool ParsedProgram::EmitA64PcRelative(Label *label, const uint8_t *bytes)
{
    // B and BL have nothing but their address to keep, so they go without masked bytes.
    const uint32_t word = ReadA64Word(bytes);
    // Bit 31 is 1 for BL and 0 for B.
    if (PcRelativeForm(word) == A64Form::Branch26)
        return EmitReference(InsnA64Branch, label, 4, bytes, word >> 31 ? OpA64BL : OpA64B);
    return EmitReference(InsnA64PcRelative, label, 4, bytes);
}

bool ParsedProgram::EmitA64Low12(const uint8_t *bytes)
{
    // No label: assembly completes the offset from the page register of the base.
    return Append(InsnA64Low12, 4, nullptr, bytes);
}

bool ParsedProgram::EmitAbs64(Label *label, const uint8_t *bytes)
{
    return EmitReference(InsnAbs64, label, 8, bytes);
}

bool ParsedProgram::EmitElfA64Relocs()
{
    return Append(InsnElfA64Relocs);
}

bool ParsedProgram::EmitPeRelocs()
{
    return Append(InsnPeRelocs);
}

bool ParsedProgram::EmitElfRelocs()
{
    return Append(InsnElfRelocs);
}

bool ParsedProgram::EmitElfArmRelocs()
{
    return Append(InsnElfArmRelocs);
}

namespace {

Label *CountedLookup(LabelMap *labels, uint32_t rva)
{
    // Each lookup counts one reference; a null from FindOrAdd (out of memory) is passed on
    // uncounted.
    Label *label = labels->FindOrAdd(rva);
    if (label)
        ++label->count;
    return label;
}

} // namespace

Label *ParsedProgram::Abs32LabelAt(uint32_t rva)
{
    return CountedLookup(&m_Abs32Labels, rva);
}

Label *ParsedProgram::Rel32LabelAt(uint32_t rva)
{
    return CountedLookup(&m_Rel32Labels, rva);
}

Label *ParsedProgram::Rel32LabelNumbered(uint32_t number)
{
    // An out-of-range number gives null, which EmitReference then refuses.
    if (number >= m_Rel32Labels.LabelsMade())
        return nullptr;
    Label *label = m_Rel32Labels.Numbered(number);
    ++label->count;
    return label;
}

} // namespace vxpatch
