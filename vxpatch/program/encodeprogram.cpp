/*
 * Turns a disassembled program into the tables of an encoded program. The label maps become the
 * address tables. One Encoder pass over the instructions writes the opcodes, origins, copy counts
 * and indexes while only totalling the copy bytes. FillCopyBytes then writes those bytes, from the
 * back, into storage of exactly that total. EncodeProgram keeps every table in memory, while
 * EncodeAndStoreProgram stores the other tables and frees them before writing the copy bytes
 * straight into their stream.
 */
#include "vxpatch/program/encodeprogram.h"

#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/storeencodedprogram.h"

#include "vxlog/log.h"

#include <cstring>

namespace vxpatch {

namespace {

// Marks table entries that no label claims until the second pass of BuildAddressTable fills them.
constexpr uint32_t kNoAddress = 0xFFFFFFFF;

// Entry `index` of the table holds the label's address. Entries no label claims repeat the
// entry before them, so they cost nothing once delta-coded.
bool BuildAddressTable(const LabelMap &labels, GrowableArray<uint32_t> *table)
{
    for (const Label *label : labels) {
        // A label without an index (-1) has no slot to fill, so the whole table fails.
        if (label->index < 0)
            return false;
        const size_t index = static_cast<size_t>(label->index);
        // Growing fills the new entries with kNoAddress, so gaps between claimed indexes stay
        // marked.
        if (!table->GrowTo(index + 1, kNoAddress))
            return false;
        (*table)[index] = label->rva;
    }
    // Example: indexes 0 and 3 at 0x100 and 0x400 give 0x100, kNoAddress, kNoAddress, 0x400, which
    // becomes 0x100, 0x100, 0x100, 0x400. Unclaimed entries before any claimed one become 0.
    uint32_t previous = 0;
    for (uint32_t &entry : *table) {
        if (entry == kNoAddress)
            entry = previous;
        previous = entry;
    }
    return true;
}

// Translates instructions into every table but the copy bytes, which FillCopyBytes writes
// afterwards once their total is known.
class Encoder {
public:
    explicit Encoder(EncodedProgram *out) : m_Out(out) {}

    size_t CopyBytesTotal() const { return m_CopyBytesTotal; }

    bool Translate(const ParsedProgram &program, const Instruction &insn)
    {
        switch (insn.kind) {
        case InsnOrigin:
            return m_Out->ops.Push(OpOrigin) && m_Out->origins.Push(insn.value);
        case InsnPeRelocs:
            // Only 32-bit x86 PE images get the 32-bit relocation table; every other kind reaching
            // here gets the 64-bit one.
            return m_Out->ops.Push(program.Kind() == EXE_WIN_32_X86 ? OpPeRelocs : OpPe64Relocs);
        case InsnElfRelocs:
            return m_Out->ops.Push(OpElfRelocs);
        case InsnElfArmRelocs:
            return m_Out->ops.Push(OpElfArmRelocs);
        case InsnByte:
        case InsnBytes:
            return Literal(insn.value);
        case InsnRel32:
            return Reference(OpRel32, insn.label, &m_Out->rel32Ix);
        case InsnAbs32:
            return Reference(OpAbs32, insn.label, &m_Out->abs32Ix);
        case InsnRel32Arm:
        case InsnA64Branch:
            return Reference(insn.op, insn.label, &m_Out->rel32Ix);
        case InsnA64PcRelative:
            // The consumed bytes are counted before the opcode is pushed, and FillCopyBytes places
            // them among the copy bytes in instruction order.
            return Consumed(insn) && Reference(OpA64PcRelative, insn.label, &m_Out->rel32Ix);
        case InsnA64Low12:
            return Consumed(insn) && m_Out->ops.Push(OpA64Low12);
        case InsnAbs64:
            return Consumed(insn) && Reference(OpAbs64, insn.label, &m_Out->abs32Ix);
        case InsnElfA64Relocs:
            return m_Out->ops.Push(OpElfA64Relocs);
        }
        vxlog::Log("REACHED UNREACHABLE", vxlog::LogLevel_ERROR);
        vxlog::Log("Unknown Insn OP kind", vxlog::LogLevel_ERROR);
        return true;
    }

private:
    bool Reference(uint32_t op, const Label *label, GrowableArray<uint32_t> *indexes)
    {
        // An unindexed label fails before anything is pushed, so ops and the index table stay in
        // step.
        return label->index >= 0 && m_Out->ops.Push(op) &&
               indexes->Push(static_cast<uint32_t>(label->index));
    }

    // Copy bytes an opcode takes itself: they count in the total but belong to no OpCopy.
    bool Consumed(const Instruction &insn)
    {
        uint8_t bytes[4];
        const size_t count = InstructionCopyBytes(insn, bytes);
        if (count > SIZE_MAX - m_CopyBytesTotal)
            return false;
        // No OpCopy or copy count is pushed here, and the opcode that follows is not OpCopy, so a
        // later literal run starts a new copy.
        m_CopyBytesTotal += count;
        return true;
    }

    // Consecutive literal bytes merge into one OpCopy, whatever instructions they came from.
    bool Literal(uint32_t count)
    {
        if (count > SIZE_MAX - m_CopyBytesTotal)
            return false;
        m_CopyBytesTotal += count;
        return StartOrExtendCopy(count);
    }

    bool StartOrExtendCopy(uint32_t count)
    {
        GrowableArray<uint32_t> &ops = m_Out->ops;
        // A lone byte was emitted as OpCopy1 with no count, and on extension it becomes OpCopy
        // with count 1. Example: a 1-byte literal then a 3-byte one give OpCopy with count 4.
        if (!ops.Empty() && ops.Back() == OpCopy1) {
            if (!m_Out->copyCounts.Push(1))
                return false;
            ops.Back() = OpCopy;
        }
        if (!ops.Empty() && ops.Back() == OpCopy) {
            m_Out->copyCounts.Back() += count;
            return true;
        }
        // A zero count with no copy to extend still pushes OpCopy with count 0.
        if (count == 1)
            return ops.Push(OpCopy1);
        return ops.Push(OpCopy) && m_Out->copyCounts.Push(count);
    }

    EncodedProgram *m_Out;
    size_t m_CopyBytesTotal = 0;
};

// Writes the literal bytes of all instructions into the `total` bytes at `copyBytes`, from
// the back.
void FillCopyBytes(const GrowableArray<Instruction> &instructions, const uint8_t *literals,
                   size_t literalCount, uint8_t *copyBytes, size_t total)
{
    // Both cursors start at the end. Each InsnByte run takes its bytes from the end of the literal
    // pool, so the runs use up the pool in instruction order.
    size_t write = total;
    size_t read = literalCount;
    for (size_t i = instructions.Size(); i-- > 0;) {
        const Instruction &insn = instructions[i];
        uint8_t consumed[4];
        const size_t consumedCount = InstructionCopyBytes(insn, consumed);
        // Bytes an opcode consumes take its place among the literal runs; such an instruction adds
        // no run of its own.
        if (consumedCount != 0) {
            write -= consumedCount;
            std::memcpy(copyBytes + write, consumed, consumedCount);
            continue;
        }
        // An empty run copies nothing, and the copy bytes may have no storage to copy into.
        if ((insn.kind != InsnByte && insn.kind != InsnBytes) || insn.value == 0)
            continue;
        write -= insn.value;
        if (insn.kind == InsnByte) {
            read -= insn.value;
            std::memcpy(copyBytes + write, literals + read, insn.value);
        } else {
            std::memcpy(copyBytes + write, insn.bytes, insn.value);
        }
    }
}

// Every table but the copy bytes; the total of the copy bytes is left in `copyBytes`.
bool TranslateProgram(const ParsedProgram &program, EncodedProgram *out, size_t *copyBytes)
{
    out->Clear();
    out->imageBase = program.ImageBase();
    bool ok = BuildAddressTable(program.Abs32Labels(), &out->abs32Rvas) &&
              BuildAddressTable(program.Rel32Labels(), &out->rel32Rvas);
    Encoder encoder(out);
    // Stops at the first failing instruction; the total counted so far is still reported.
    for (size_t i = 0; ok && i < program.Instructions().Size(); ++i)
        ok = encoder.Translate(program, program.Instructions()[i]);
    *copyBytes = encoder.CopyBytesTotal();
    return ok;
}

Status Failed(EncodedProgram *out)
{
    out->Clear();
    return StatusGeneralError;
}

} // namespace

void EncodedProgram::Clear()
{
    imageBase = 0;
    abs32Rvas.Clear();
    rel32Rvas.Clear();
    ops.Clear();
    origins.Clear();
    copyCounts.Clear();
    copyBytes.Clear();
    abs32Ix.Clear();
    rel32Ix.Clear();
}

Status EncodeProgram(const ParsedProgram &program, EncodedProgram *out)
{
    size_t copyBytes = 0;
    // The copy bytes are sized to the exact total and zero-filled before FillCopyBytes writes
    // them.
    if (!TranslateProgram(program, out, &copyBytes) || !out->copyBytes.GrowTo(copyBytes, 0))
        return Failed(out);
    FillCopyBytes(program.Instructions(), program.LiteralBytes().Data(),
                  program.LiteralBytes().Size(), out->copyBytes.Data(), copyBytes);
    return StatusOk;
}

Status EncodeAndStoreProgram(std::unique_ptr<ParsedProgram> program, ByteSinkSet *sinks)
{
    EncodedProgram tables;
    size_t copyBytes = 0;
    if (!TranslateProgram(*program, &tables, &copyBytes))
        return StatusGeneralError;
    // The address tables now hold every label's address, so the labels can be freed before the
    // streams are written.
    program->ReleaseLabels();
    Status status = StoreEncodedTables(tables, sinks);
    tables.Clear();
    ByteSink *stream = sinks->Stream(kStreamCopyBytes);
    // The copy-bytes stream holds the byte count as a varint, then the bytes themselves.
    if (status != StatusOk || !stream->WriteSizeVarint(copyBytes))
        return StatusStreamError;
    // A zero total extends nothing; otherwise the bytes are written into the stream's own room,
    // then committed.
    uint8_t *room = copyBytes == 0 ? nullptr : stream->Extend(copyBytes);
    if (copyBytes != 0 && !room)
        return StatusGeneralError;
    FillCopyBytes(program->Instructions(), program->LiteralBytes().Data(),
                  program->LiteralBytes().Size(), room, copyBytes);
    return stream->Commit(copyBytes) ? StatusOk : StatusStreamError;
}

} // namespace vxpatch
