#include "vxpatch/disassemblers/x64instructions.h"

namespace vxpatch {

namespace {

constexpr size_t kMaxLength = 15; // the processor refuses anything longer
constexpr int kMaxPrefixes = 4;   // more is legal but only seen in data

// What follows an opcode.
enum Immediate : uint8_t {
    kNoImmediate,
    kImm8,
    kImm16,
    kImmOperand, // 16 bits under the operand-size prefix, else 32
    kImmEnter,   // ENTER: 16 and 8 bits
    kImmMov,     // MOV to a register: 64 bits under REX.W, else as kImmOperand
    kImmMoffs,   // absolute 64-bit address
    kImmGroup3,  // TEST's immediate (ModRM reg 0 or 1) of F6/F7, else none
    kRel32,      // branch displacement: the field
};

struct Form {
    bool valid;
    bool modrm;
    Immediate immediate;
};

constexpr Form kInvalid = {false, false, kNoImmediate};

constexpr Form Plain(Immediate immediate = kNoImmediate)
{
    return {true, false, immediate};
}

constexpr Form WithModrm(Immediate immediate = kNoImmediate)
{
    return {true, true, immediate};
}

bool IsLegacyPrefix(uint8_t b)
{
    return b == 0x66 || b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3 || b == 0x2E || b == 0x36
           || b == 0x3E || b == 0x26 || b == 0x64 || b == 0x65;
}

// The one-byte map in 64-bit mode; prefixes, REX and the escapes (0F, C4, C5, 62) are
// handled before it.
Form OneByteForm(uint8_t op)
{
    if (op < 0x40) {
        switch (op & 7) {
        case 4:
            return Plain(kImm8);
        case 5:
            return Plain(kImmOperand);
        case 6:
        case 7:
            return kInvalid; // segment pushes, BCD adjustments: gone in 64-bit mode
        default:
            return WithModrm();
        }
    }
    if (op < 0x50)
        return kInvalid; // a second REX byte: the first one counts for nothing
    if (op < 0x60)
        return Plain(); // PUSH and POP of registers
    if (op >= 0x70 && op <= 0x7F)
        return Plain(kImm8);
    if (op >= 0x84 && op <= 0x8F)
        return WithModrm();
    if (op >= 0x90 && op <= 0x9F)
        return op == 0x9A ? kInvalid : Plain();
    if (op >= 0xA0 && op <= 0xA3)
        return Plain(kImmMoffs);
    if (op >= 0xA4 && op <= 0xAF)
        return op == 0xA8 ? Plain(kImm8) : op == 0xA9 ? Plain(kImmOperand) : Plain();
    if (op >= 0xB0 && op <= 0xB7)
        return Plain(kImm8);
    if (op >= 0xB8 && op <= 0xBF)
        return Plain(kImmMov);
    if (op >= 0xD8 && op <= 0xDF)
        return WithModrm(); // x87
    switch (op) {
    case 0x63: return WithModrm();
    case 0x68: return Plain(kImmOperand);
    case 0x69: return WithModrm(kImmOperand);
    case 0x6A: return Plain(kImm8);
    case 0x6B: return WithModrm(kImm8);
    case 0x6C: case 0x6D: case 0x6E: case 0x6F: return Plain();
    case 0x80: return WithModrm(kImm8);
    case 0x81: return WithModrm(kImmOperand);
    case 0x83: return WithModrm(kImm8);
    case 0xC0: case 0xC1: return WithModrm(kImm8);
    case 0xC2: return Plain(kImm16);
    case 0xC3: return Plain();
    case 0xC6: return WithModrm(kImm8);
    case 0xC7: return WithModrm(kImmOperand);
    case 0xC8: return Plain(kImmEnter);
    case 0xC9: return Plain();
    case 0xCA: return Plain(kImm16);
    case 0xCB: case 0xCC: return Plain();
    case 0xCD: return Plain(kImm8);
    case 0xCF: return Plain();
    case 0xD0: case 0xD1: case 0xD2: case 0xD3: return WithModrm();
    case 0xD7: return Plain();
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: return Plain(kImm8);
    case 0xE4: case 0xE5: case 0xE6: case 0xE7: return Plain(kImm8);
    case 0xE8: case 0xE9: return Plain(kRel32);
    case 0xEB: return Plain(kImm8);
    case 0xEC: case 0xED: case 0xEE: case 0xEF: return Plain();
    case 0xF1: case 0xF4: case 0xF5: return Plain();
    case 0xF6: case 0xF7: return WithModrm(kImmGroup3);
    case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD: return Plain();
    case 0xFE: case 0xFF: return WithModrm();
    default: return kInvalid;
    }
}

// The 0F map (also VEX and EVEX map 1). 0F 38 and 0F 3A are taken before.
Form TwoByteForm(uint8_t op)
{
    if (op >= 0x80 && op <= 0x8F)
        return Plain(kRel32);
    if ((op >= 0x70 && op <= 0x73) || op == 0xA4 || op == 0xAC || op == 0xBA || op == 0xC2
        || (op >= 0xC4 && op <= 0xC6))
        return WithModrm(kImm8);
    if ((op >= 0xC8 && op <= 0xCF) || op == 0x05 || op == 0x06 || op == 0x07 || op == 0x08
        || op == 0x09 || op == 0x0B || op == 0x0E || op == 0x77 || op == 0xA0 || op == 0xA1
        || op == 0xA2 || op == 0xA8 || op == 0xA9 || op == 0xAA || (op >= 0x30 && op <= 0x35)
        || op == 0x37)
        return Plain();
    if (op == 0x04 || op == 0x0A || op == 0x0C || op == 0x0F || op == 0x36 || op == 0x39
        || (op >= 0x24 && op <= 0x27) || (op >= 0x3B && op <= 0x3F) || op == 0xA6 || op == 0xA7)
        return kInvalid;
    return WithModrm();
}

// A map named by a VEX or EVEX prefix: 1 is 0F, 2 is 0F 38 (no immediates), 3 is 0F 3A
// (an 8-bit immediate each).
Form MapForm(unsigned map, uint8_t op)
{
    switch (map) {
    case 1: {
        const Form form = TwoByteForm(op);
        // Branches have no vector form; anything without a ModRM byte but VZEROUPPER and
        // VZEROALL is no vector instruction either.
        return form.immediate == kRel32 || (!form.modrm && op != 0x77) ? kInvalid : form;
    }
    case 2: return WithModrm();
    case 3: return WithModrm(kImm8);
    default: return kInvalid;
    }
}

class Decoder {
public:
    Decoder(const uint8_t *p, size_t available)
        : m_P(p), m_Available(available < kMaxLength ? available : kMaxLength)
    {
    }

    bool Decode(X64Instruction *out)
    {
        Form form;
        if (!Prefixes() || !Opcode(&form) || !form.valid)
            return false;
        out->fieldOffset = 0;
        out->ripRelative = false;
        if (form.modrm && !Modrm(out))
            return false;
        if (form.immediate == kRel32) {
            // Under the operand-size prefix processors disagree on the field's width.
            if (m_OperandSize16)
                return false;
            out->fieldOffset = static_cast<uint8_t>(m_Length);
        }
        if (!Take(ImmediateSize(form.immediate)))
            return false;
        out->length = static_cast<uint8_t>(m_Length);
        return true;
    }

private:
    bool Byte(uint8_t *b)
    {
        if (m_Length >= m_Available)
            return false;
        *b = m_P[m_Length++];
        return true;
    }

    bool Take(size_t n)
    {
        if (n > m_Available - m_Length)
            return false;
        m_Length += n;
        return true;
    }

    bool Prefixes()
    {
        int count = 0;
        while (m_Length < m_Available && IsLegacyPrefix(m_P[m_Length])) {
            const uint8_t b = m_P[m_Length++];
            m_OperandSize16 |= b == 0x66;
            m_AddressSize32 |= b == 0x67;
            m_SimdPrefix |= b == 0x66 || b == 0xF2 || b == 0xF3;
            if (++count > kMaxPrefixes)
                return false;
        }
        if (m_Length < m_Available && (m_P[m_Length] & 0xF0) == 0x40) {
            m_Rex = true;
            m_RexW = (m_P[m_Length] & 8) != 0;
            ++m_Length;
        }
        return true;
    }

    bool Opcode(Form *form)
    {
        uint8_t op;
        if (!Byte(&op))
            return false;
        if (m_Rex && IsLegacyPrefix(op))
            return false; // a REX byte must come last; before a prefix it is data
        if (op == 0x0F)
            return Escape(form);
        if (op == 0xC4 || op == 0xC5 || op == 0x62)
            return Vector(op, form);
        *form = OneByteForm(op);
        m_Group3 = op == 0xF6 || op == 0xF7;
        m_ByteGroup3 = op == 0xF6;
        m_Pop = op == 0x8F;
        return true;
    }

    bool Escape(Form *form)
    {
        uint8_t op;
        if (!Byte(&op))
            return false;
        if (op == 0x38 || op == 0x3A) {
            uint8_t third;
            if (!Byte(&third))
                return false;
            *form = op == 0x38 ? WithModrm() : WithModrm(kImm8);
            return true;
        }
        // With 66 or F2 these two are EXTRQ and INSERTQ, which carry two immediates.
        *form = (op == 0x78 || op == 0x79) && m_SimdPrefix ? kInvalid : TwoByteForm(op);
        return true;
    }

    // VEX (C5: one payload byte, map 1; C4: two, map in the first) and EVEX (62: three,
    // map in the first). Neither may follow REX or a SIMD prefix: they encode those.
    bool Vector(uint8_t escape, Form *form)
    {
        if (m_Rex || m_SimdPrefix)
            return false;
        const size_t payload = escape == 0xC5 ? 1 : escape == 0xC4 ? 2 : 3;
        if (payload > m_Available - m_Length)
            return false;
        const uint8_t first = m_P[m_Length];
        unsigned map = 1;
        if (escape == 0xC4)
            map = first & 0x1F;
        if (escape == 0x62) {
            map = first & 0x07;
            if ((first & 0x08) != 0 || (m_P[m_Length + 1] & 0x04) == 0)
                return false; // reserved bits that every EVEX prefix has so
        }
        m_Length += payload;
        uint8_t op;
        if (!Byte(&op))
            return false;
        *form = MapForm(map, op);
        return true;
    }

    bool Modrm(X64Instruction *out)
    {
        uint8_t modrm;
        if (!Byte(&modrm))
            return false;
        const unsigned mod = modrm >> 6;
        const unsigned reg = (modrm >> 3) & 7;
        const unsigned rm = modrm & 7;
        if (m_Pop && reg != 0)
            return false; // 8F with another reg is the XOP prefix
        if (m_Group3 && reg > 1)
            m_NoGroup3Immediate = true;
        if (mod == 3)
            return true;
        if (rm == 4) {
            uint8_t sib;
            if (!Byte(&sib))
                return false;
            if (mod == 0 && (sib & 7) == 5)
                return Take(4); // no base: an absolute 32-bit displacement
        }
        if (mod == 0 && rm == 5) {
            // With the address-size prefix the address is cut to 32 bits: its length is
            // known, but it is no reference to move.
            if (!m_AddressSize32) {
                out->fieldOffset = static_cast<uint8_t>(m_Length);
                out->ripRelative = true;
            }
            return Take(4);
        }
        return Take(mod == 1 ? 1 : mod == 2 ? 4 : 0);
    }

    size_t ImmediateSize(Immediate immediate) const
    {
        const size_t operand = m_OperandSize16 && !m_RexW ? 2 : 4;
        switch (immediate) {
        case kImm8: return 1;
        case kImm16: return 2;
        case kImmOperand: return operand;
        case kImmEnter: return 3;
        case kImmMov: return m_RexW ? 8 : operand;
        case kImmMoffs: return m_AddressSize32 ? 4 : 8;
        case kImmGroup3: return m_NoGroup3Immediate ? 0 : m_ByteGroup3 ? 1 : operand;
        case kRel32: return 4;
        default: return 0;
        }
    }

    const uint8_t *m_P;
    size_t m_Available;
    size_t m_Length = 0;
    bool m_OperandSize16 = false;
    bool m_AddressSize32 = false;
    bool m_SimdPrefix = false;
    bool m_Rex = false;
    bool m_RexW = false;
    bool m_Group3 = false;
    bool m_ByteGroup3 = false;
    bool m_NoGroup3Immediate = false;
    bool m_Pop = false;
};

} // namespace

bool DecodeX64(const uint8_t *p, size_t available, X64Instruction *out)
{
    return Decoder(p, available).Decode(out);
}

bool X64CodeWalk::Next(X64Reference *found)
{
    while (m_Position < m_Size) {
        X64Instruction insn;
        if (!DecodeX64(m_Code + m_Position, m_Size - m_Position, &insn)) {
            ++m_Position;
            continue;
        }
        const size_t start = m_Position;
        m_Position += insn.length;
        if (insn.fieldOffset != 0) {
            found->field = start + insn.fieldOffset;
            found->tail = static_cast<uint8_t>(insn.length - insn.fieldOffset - 4);
            found->ripRelative = insn.ripRelative;
            return true;
        }
    }
    return false;
}

void X64CodeWalk::ResumeAt(size_t offset)
{
    if (offset > m_Position)
        m_Position = offset;
}

} // namespace vxpatch
