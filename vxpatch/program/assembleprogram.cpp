/*
 * Rebuilds image bytes by running the op table. Each op pulls its operands from the other tables
 * through cursors and writes bytes to the current sink while advancing m_Rva. The Assembler is
 * templated on the cursor type, so loaded programs (TableCursor) and stored programs (varint
 * StoredCursor) share one loop; copy bytes go through a ByteCursor in both cases. A relocation
 * marker switches output to a held sink. At the end, the table built from the recorded absolute
 * locations is written first, followed by the held bytes.
 */
#include "vxpatch/program/assembleprogram.h"

#include "vxpatch/program/a64instructions.h"
#include "vxpatch/program/armbranch.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/relocationtables.h"
#include "vxpatch/streams/bytesource.h"

namespace vxpatch {

namespace {

// Bounds-checked reading position in one table of a loaded program.
class TableCursor {
public:
    explicit TableCursor(const GrowableArray<uint32_t> &table) : m_Table(table) {}

    bool Next(uint32_t *value)
    {
        if (m_Next >= m_Table.Size())
            return false;
        *value = m_Table[m_Next++];
        return true;
    }
    bool AllUsed() const { return m_Next == m_Table.Size(); }

private:
    const GrowableArray<uint32_t> &m_Table;
    size_t m_Next = 0;
};

// The same over a stored table's varints, which were checked when the table was read.
class StoredCursor {
public:
    explicit StoredCursor(const StoredTable &table) : m_Left(table.count)
    {
        m_Values.Init(table.values, table.length);
    }

    bool Next(uint32_t *value)
    {
        // Checking the count first keeps reads within the table's declared entries.
        if (m_Left == 0 || !m_Values.ReadVarint(value))
            return false;
        --m_Left;
        return true;
    }
    bool AllUsed() const { return m_Left == 0; }

private:
    ByteSource m_Values;
    size_t m_Left;
};

// The copy bytes, loaded or stored alike.
class ByteCursor {
public:
    ByteCursor(const uint8_t *bytes, size_t count) : m_Bytes(bytes), m_Count(count) {}

    // `count` bytes at once (an empty table has no data pointer, so success is told apart
    // from the pointer).
    bool Take(size_t count, const uint8_t **bytes)
    {
        // Compared as a difference rather than m_Next + count, so a huge count cannot wrap; m_Next
        // never exceeds m_Count.
        if (count > m_Count - m_Next)
            return false;
        *bytes = m_Bytes + m_Next;
        m_Next += count;
        return true;
    }
    bool AllUsed() const { return m_Next == m_Count; }

private:
    const uint8_t *m_Bytes;
    size_t m_Count;
    size_t m_Next = 0;
};

// Loaded and stored programs differ only in how their tables are read, so the assembler
// takes the cursor type and the program's tables.
template <typename Cursor>
class Assembler {
public:
    template <typename Program>
    Assembler(const Program &program, PatchFormat format, const uint8_t *copyBytes,
              size_t copyByteCount, ByteSink *output)
        : m_Format(format), m_ImageBase(program.imageBase), m_Abs32Rvas(program.abs32Rvas),
          m_Rel32Rvas(program.rel32Rvas), m_Output(output), m_Current(output),
          m_Ops(program.ops), m_Origins(program.origins), m_CopyCounts(program.copyCounts),
          m_CopyBytes(copyBytes, copyByteCount), m_Abs32Ix(program.abs32Ix),
          m_Rel32Ix(program.rel32Ix)
    {
    }

    bool Run()
    {
        uint32_t op;
        while (m_Ops.Next(&op)) {
            if (!Op(op))
                return false;
        }
        // Entries left over in any of these tables make the run fail, just as running out does.
        return WritePendingTables() && m_CopyCounts.AllUsed() && m_CopyBytes.AllUsed() &&
               m_Abs32Ix.AllUsed() && m_Rel32Ix.AllUsed();
    }

private:
    bool Op(uint32_t op)
    {
        // The format is checked before any table is read for this op.
        if (!FormatAllowsOp(m_Format, op))
            return false;
        switch (op) {
        case OpOrigin:
            // A low-12 user may only take a page from an ADRP after the same origin, matching the
            // readers, which also start with no page registers at every origin.
            m_A64Pages.Clear();
            // An origin only resets m_Rva from the origins table and writes no bytes.
            return m_Origins.Next(&m_Rva);
        case OpCopy: {
            uint32_t count;
            return m_CopyCounts.Next(&count) && Copy(count);
        }
        case OpCopy1:
            return Copy(1);
        case OpRel32:
            return Rel32();
        case OpAbs32:
            return Abs32();
        case OpPeRelocs:
        case OpPe64Relocs:
            // Both PE kinds share one pending field and the three ELF kinds share another, so a
            // second marker of the same family fails.
            return MarkTable(&m_PeEntryType, op == OpPeRelocs ? kPeRelocHighLow : kPeRelocDir64);
        case OpElfRelocs:
        case OpElfArmRelocs:
            return MarkTable(&m_ElfType,
                             op == OpElfRelocs ? kElfRelocRelative386 : kElfRelocRelativeArm);
        case OpElfA64Relocs:
            return MarkTable(&m_ElfType, kElfRelocRelativeA64);
        case OpA64B:
        case OpA64BL:
            // B and BL carry their opcode in the op itself and take no copy bytes.
            return A64PcRelative(op == OpA64B ? kA64BranchOpcode : kA64BranchLinkOpcode);
        case OpA64PcRelative: {
            uint32_t masked;
            // The masked word comes from the copy bytes and must still classify as PC-relative.
            return TakeWord(&masked) && PcRelativeForm(masked) != A64Form::None
                   && A64PcRelative(masked);
        }
        case OpA64Low12:
            return A64Low12();
        case OpAbs64:
            return Abs64();
        default:
            // Any op outside the compressed ARM range fails here.
            return op >= kArmOpFirst && op <= kArmOpLast && ArmBranch(static_cast<uint16_t>(op));
        }
    }

    bool Copy(uint32_t count)
    {
        const uint8_t *bytes;
        return m_CopyBytes.Take(count, &bytes) && Emit(bytes, count);
    }

    bool Rel32()
    {
        uint32_t target;
        if (!Rel32Target(&target))
            return false;
        // Relative to the end of the field. Example: target 0x2000 with m_Rva 0x1000 gives 0x2000
        // - 0x1004 = 0xFFC.
        return Emit32(target - (m_Rva + 4));
    }

    bool Abs32()
    {
        uint32_t index;
        // The location is pushed before Emit32 advances m_Rva, so it is the field's own RVA.
        if (!m_Abs32Ix.Next(&index) || index >= m_Abs32Rvas.Size() ||
            !m_Abs32Locations.Push(m_Rva))
            return false;
        // The image base is truncated to its low 32 bits by the cast.
        return Emit32(m_Abs32Rvas[index] + static_cast<uint32_t>(m_ImageBase));
    }

    bool ArmBranch(uint16_t op)
    {
        uint32_t target;
        uint8_t bytes[4];
        if (!Rel32Target(&target))
            return false;
        // ARM distances are measured from the start of the instruction, unlike Rel32.
        const uint32_t size = RebuildArmBranch(op, target - m_Rva, bytes);
        return size && Emit(bytes, size);
    }

    bool TakeWord(uint32_t *word)
    {
        const uint8_t *bytes;
        if (!m_CopyBytes.Take(4, &bytes))
            return false;
        *word = ReadA64Word(bytes);
        return true;
    }

    bool A64PcRelative(uint32_t masked)
    {
        uint32_t target;
        if (!Rel32Target(&target))
            return false;
        // Records the page in the ADRP's destination register, ready for a later A64Low12.
        if (PcRelativeForm(masked) == A64Form::Adrp)
            m_A64Pages.Set(A64Register(masked), target);
        return Emit32(EncodePcRelative(masked, m_Rva, target));
    }

    bool A64Low12()
    {
        uint32_t masked, base, scale, address;
        // Fails unless an ADRP to the base register came after the last origin.
        return TakeWord(&masked) && IsLow12User(masked, &base, &scale)
               && m_A64Pages.Get(base, &address) && Emit32(EncodeLow12(masked, scale, address));
    }

    bool Abs64()
    {
        uint32_t index, high;
        // The low half reuses the abs32 index table; the high half comes from the copy bytes.
        if (!m_Abs32Ix.Next(&index) || index >= m_Abs32Rvas.Size() || !TakeWord(&high))
            return false;
        const uint32_t low = m_Abs32Rvas[index];
        // The full 64-bit value is kept for the ELF arm64 table. The slot is written low word
        // first, little-endian.
        return m_Abs64Locations.Push(Abs64Location{m_Rva, (uint64_t{high} << 32) | low})
               && Emit32(low) && Emit32(high);
    }

    bool Rel32Target(uint32_t *target)
    {
        uint32_t index;
        if (!m_Rel32Ix.Next(&index) || index >= m_Rel32Rvas.Size())
            return false;
        *target = m_Rel32Rvas[index];
        return true;
    }

    // Output after a relocation marker is held back until the table, which needs every
    // absolute location of the program, can be written in front of it.
    template <typename T>
    bool MarkTable(T *pending, T type)
    {
        // A repeated marker fails.
        if (*pending)
            return false;
        *pending = type;
        // From here on, every byte goes to m_Held until WritePendingTables.
        m_Current = &m_Held;
        return true;
    }

    bool WritePendingTables()
    {
        if (m_PeEntryType &&
            !(WritePeRelocationTable(&m_Abs32Locations, m_PeEntryType, m_Output) &&
              m_Output->AppendAndRelease(&m_Held)))
            return false;
        if (!m_ElfType)
            return true;
        // The arm64 table is built from the 64-bit locations; the other ELF kinds use the abs32
        // locations.
        const bool table = m_ElfType == kElfRelocRelativeA64
                               ? WriteElfA64RelocationTable(&m_Abs64Locations, m_Output)
                               : WriteElfRelocationTable(&m_Abs32Locations, m_ElfType, m_Output);
        return table && m_Output->AppendAndRelease(&m_Held);
    }

    bool Emit32(uint32_t value)
    {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 24)};
        return Emit(bytes, 4);
    }

    bool Emit(const uint8_t *bytes, uint32_t count)
    {
        // m_Rva advances even when the write fails, but a failure ends the run anyway.
        m_Rva += count;
        return m_Current->WriteBytes(bytes, count);
    }

    const PatchFormat m_Format;
    const uint64_t m_ImageBase;
    const GrowableArray<uint32_t> &m_Abs32Rvas;
    const GrowableArray<uint32_t> &m_Rel32Rvas;
    ByteSink *m_Output;
    ByteSink *m_Current;
    ByteSink m_Held;
    // Stays 0 until an origin sets it.
    uint32_t m_Rva = 0;
    uint16_t m_PeEntryType = 0;
    uint32_t m_ElfType = 0;
    GrowableArray<uint32_t> m_Abs32Locations;
    GrowableArray<Abs64Location> m_Abs64Locations;
    A64PageRegisters m_A64Pages;
    Cursor m_Ops;
    Cursor m_Origins;
    Cursor m_CopyCounts;
    ByteCursor m_CopyBytes;
    Cursor m_Abs32Ix;
    Cursor m_Rel32Ix;
};

} // namespace

bool FormatAllowsOp(PatchFormat format, uint32_t op)
{
    // PatchFormat::One allows only ops up to OpPe64Relocs and the compressed ARM opcodes.
    return format != PatchFormat::One || op <= OpPe64Relocs
           || (op >= kArmOpFirst && op <= kArmOpLast);
}

Status AssembleProgram(const EncodedProgram &program, PatchFormat format, ByteSink *output)
{
    Assembler<TableCursor> assembler(program, format, program.copyBytes.Data(),
                                     program.copyBytes.Size(), output);
    return assembler.Run() ? StatusOk : StatusAssemblyFailed;
}

Status AssembleProgram(const StoredProgram &program, PatchFormat format, ByteSink *output)
{
    Assembler<StoredCursor> assembler(program, format, program.copyBytes.values,
                                      program.copyBytes.count, output);
    return assembler.Run() ? StatusOk : StatusAssemblyFailed;
}

} // namespace vxpatch
