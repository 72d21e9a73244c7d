// The arm64 instructions whose bytes hold an address, split into the address and the rest.
// A program keeps the address as a label and the rest ("masked": the instruction with its
// address bits clear) as it is; assembly puts the two back together. Between two builds the
// masked instructions of unchanged code stay the same whatever moved, so only the labels'
// addresses differ.
//
// Addresses are 32-bit RVAs and all arithmetic wraps at 32 bits, as everywhere in programs.
// An instruction whose address does not fit its field again after that round trip is not
// one of these forms for the reader: every reader checks with ReencodesExactly.
#pragma once

#include <cstdint>

namespace vxpatch {

enum class A64Form : uint8_t {
    None,
    Branch26,  // B, BL: PC + imm26 * 4
    Cond19,    // B.cond, CBZ, CBNZ, and literal LDR, LDRSW and PRFM: PC + imm19 * 4
    Test14,    // TBZ, TBNZ: PC + imm14 * 4
    Adr,       // PC + imm21
    Adrp,      // the 4 KiB page of PC + imm21 pages
};

constexpr uint32_t kA64BranchOpcode = 0x14000000;     // B
constexpr uint32_t kA64BranchLinkOpcode = 0x94000000; // BL

// The form of a PC-relative instruction; None for any other word. Masked words have the same
// form as the instruction they came from.
A64Form PcRelativeForm(uint32_t word);
// The address the instruction at `pc` refers to (for ADRP: the page).
uint32_t PcRelativeTarget(uint32_t word, uint32_t pc);
// The instruction with its address bits clear.
uint32_t MaskPcRelative(uint32_t word);
// The masked instruction at `pc` made to refer to `target` (for ADRP: to its page). Bits of
// the distance that do not fit the field are dropped.
uint32_t EncodePcRelative(uint32_t masked, uint32_t pc, uint32_t target);

// ADD (immediate, 64-bit, unshifted) and the loads and stores with an unsigned 12-bit offset:
// the instructions that add the low 12 bits of an address to the page an ADRP made. False for
// any other word; otherwise the base register and log2 of the scale of the offset.
bool IsLow12User(uint32_t word, uint32_t *baseRegister, uint32_t *scale);
// The low 12 bits of the address the user adds to its base (its offset, scaled).
uint32_t Low12Offset(uint32_t word, uint32_t scale);
uint32_t MaskLow12(uint32_t word);
// The masked user made to add the low 12 bits of `address`.
uint32_t EncodeLow12(uint32_t masked, uint32_t scale, uint32_t address);

// The address the last ADRP a program keeps as a reference put into each register: what a
// low-12 user of that register is completed from on assembly (OpA64Low12). Assembly starts
// with none at every origin, and the readers and whatever changes a program's references
// keep the same account, so that a user is only ever taken for one where assembly gives back
// its bytes.
class A64PageRegisters {
public:
    void Set(uint32_t reg, uint32_t address)
    {
        m_Address[reg] = address;
        m_Set |= uint32_t{1} << reg;
    }
    bool Get(uint32_t reg, uint32_t *address) const
    {
        *address = m_Address[reg];
        return (m_Set >> reg) & 1;
    }
    void Clear() { m_Set = 0; }
    // Whether `word` is a low-12 user that assembly completes into itself.
    bool CompletesUser(uint32_t word) const;

private:
    uint32_t m_Address[32] = {};
    uint32_t m_Set = 0;
};

// Whether the PC-relative instruction at `pc` comes back unchanged from its masked form and
// its target.
bool ReencodesExactly(uint32_t word, uint32_t pc);

inline uint32_t A64Register(uint32_t word)
{
    return word & 31;
}

// Instructions lie in the image little-endian whatever the host.
inline uint32_t ReadA64Word(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void WriteA64Word(uint32_t word, uint8_t *p)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(word >> (8 * i));
}

} // namespace vxpatch
