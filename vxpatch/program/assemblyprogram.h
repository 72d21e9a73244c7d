// A disassembled executable image: a flat list of instructions in which every 32-bit
// address or displacement the image holds is a reference to a label instead of bytes.
// Programs of two versions of an executable differ far less than their bytes do, which is
// what keeps patches small. Disassemblers fill a program through the Emit operations and
// the label lookups; the encoder reads it. Nothing here throws: every emitter returns false
// when memory runs out and the program stays usable for destruction.
//
// Literal bytes emitted one at a time are kept as runs in one byte buffer rather than as an
// instruction each: an image is mostly literal bytes, and a run costs one byte per byte.
#pragma once

#include "vxpatch/program/executabletype.h"
#include "vxpatch/program/labelmap.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace vxpatch {

// The diagnostics name this the "Insn OP kind".
enum InstructionKind : uint8_t {
    InsnOrigin = 0,       // the following bytes start at `value` (an RVA)
    InsnPeRelocs = 1,     // a PE base relocation table is generated here
    InsnElfRelocs = 2,    // an ELF relocation table (x86) is generated here
    InsnByte = 3,         // a run of `value` literal bytes held by the program
    InsnRel32 = 4,        // 4-byte displacement to `label`, relative to the end of the field
    InsnAbs32 = 5,        // 4-byte absolute address of `label`
    InsnRel32Arm = 6,     // ARM or Thumb branch to `label`: `op`, `bytes`, `value` = size
    InsnElfArmRelocs = 7, // an ELF relocation table (ARM) is generated here
    InsnBytes = 8,        // `value` literal bytes at `bytes`, in the image
    // arm64 (a64instructions.h); `bytes` points to the instruction or slot in the image.
    InsnA64Branch = 9,     // B or BL (`op` OpA64B or OpA64BL) to `label`
    InsnA64PcRelative = 10, // any other PC-relative instruction to `label`; an ADRP sets the
                            // page register its low-12 users read
    InsnA64Low12 = 11,     // ADD, LDR or STR adding the low 12 bits of the address the last
                           // ADRP into its base register (since the last origin) refers to
    InsnAbs64 = 12,        // 8-byte absolute address: `label` gives its low 32 bits
    InsnElfA64Relocs = 13, // the ELF R_AARCH64_RELATIVE entries of the Abs64 slots go here
};

struct Instruction {
    InstructionKind kind;
    uint16_t op;                    // compressed ARM opcode, 0x1000 to 0x5FFF; for InsnA64Branch
                                    // its encoded opcode
    uint32_t value;                 // RVA, run length, byte count or instruction size
    Label *label;                   // target of a reference
    const uint8_t *bytes;           // image bytes of InsnBytes, InsnRel32Arm and the arm64 kinds
};

// The copy bytes an instruction's opcode takes itself (an arm64 instruction with its address
// bits clear, or the high half of an 8-byte address) written to `out`; their count, 0 for
// instructions that take none.
size_t InstructionCopyBytes(const Instruction &insn, uint8_t out[4]);

class ParsedProgram {
public:
    explicit ParsedProgram(ExecutableType kind);
    ParsedProgram(const ParsedProgram &) = delete;
    ParsedProgram &operator=(const ParsedProgram &) = delete;

    ExecutableType Kind() const { return m_Kind; }
    // Set by a caller that trims the program (trimlabels.h) as soon as it is read. A reader
    // may then emit the branches that trimming is sure to turn into bytes as bytes at once:
    // an ARM image has millions of them, and an instruction each would outweigh the image.
    void SetTrimmedOnceRead() { m_TrimmedOnceRead = true; }
    bool TrimmedOnceRead() const { return m_TrimmedOnceRead; }
    uint64_t ImageBase() const { return m_ImageBase; }
    void SetImageBase(uint64_t imageBase) { m_ImageBase = imageBase; }

    bool EmitOrigin(uint32_t rva);
    bool EmitByte(uint8_t value);
    // The bytes are not copied: they must outlive the program (they are the image). Bytes
    // that follow on in the image from the last instruction's non-empty InsnBytes run
    // extend it.
    bool EmitBytes(const uint8_t *bytes, size_t count);
    // A reference without a label (a failed lookup) is logged and refused, as is an ARM
    // branch whose opcode lies outside 0x1000 to 0x5FFF.
    bool EmitRel32(Label *label);
    bool EmitAbs32(Label *label);
    bool EmitRel32Arm(uint16_t op, Label *label, const uint8_t *bytes, uint16_t size);
    // An ARM branch whose label trimming is sure to drop, emitted as the bytes trimming would
    // leave in its place; refused as EmitRel32Arm refuses it.
    bool EmitTrimmedRel32Arm(uint16_t op, const uint8_t *bytes, uint16_t size);
    bool EmitPeRelocs();
    bool EmitElfRelocs();
    bool EmitElfArmRelocs();
    // arm64: `bytes` is the instruction (4 bytes) or slot (8 bytes) in the image, which must
    // outlive the program. The caller has checked that the bytes come back from the label.
    bool EmitA64PcRelative(Label *label, const uint8_t *bytes);
    bool EmitA64Low12(const uint8_t *bytes);
    bool EmitAbs64(Label *label, const uint8_t *bytes);
    bool EmitElfA64Relocs();

    // The label for `rva`, made when absent, with one more reference counted; null when out
    // of memory.
    Label *Abs32LabelAt(uint32_t rva);
    Label *Rel32LabelAt(uint32_t rva);
    // The rel32 label made `number`th (LabelTargets gives the numbers), with one more
    // reference counted.
    Label *Rel32LabelNumbered(uint32_t number);

    LabelMap &Abs32Labels() { return m_Abs32Labels; }
    LabelMap &Rel32Labels() { return m_Rel32Labels; }
    const LabelMap &Abs32Labels() const { return m_Abs32Labels; }
    const LabelMap &Rel32Labels() const { return m_Rel32Labels; }

    GrowableArray<Instruction> &Instructions() { return m_Instructions; }
    const GrowableArray<Instruction> &Instructions() const { return m_Instructions; }
    // The bytes of all InsnByte runs, in instruction order.
    const GrowableArray<uint8_t> &LiteralBytes() const { return m_LiteralBytes; }
    // Gives back both label maps once an encoder has the labels' indexes in its tables. The
    // instructions still point to the labels, so the program then serves only to have its
    // copy bytes read and to be destroyed.
    void ReleaseLabels()
    {
        m_Abs32Labels.Clear();
        m_Rel32Labels.Clear();
    }

private:
    bool Append(InstructionKind kind, uint32_t value = 0, Label *label = nullptr,
                const uint8_t *bytes = nullptr, uint16_t op = 0);
    bool EmitReference(InstructionKind kind, Label *label, uint32_t size = 0,
                       const uint8_t *bytes = nullptr, uint16_t op = 0);

    ExecutableType m_Kind;
    uint64_t m_ImageBase = 0;
    bool m_TrimmedOnceRead = false;
    GrowableArray<Instruction> m_Instructions;
    GrowableArray<uint8_t> m_LiteralBytes;
    LabelMap m_Abs32Labels;
    LabelMap m_Rel32Labels;
};

} // namespace vxpatch
