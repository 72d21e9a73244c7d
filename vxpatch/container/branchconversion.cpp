#include "vxpatch/container/branchconversion.h"

namespace vxpatch {

namespace {

int32_t signExtend(uint32_t value, unsigned bits)
{
    const unsigned shift = 32 - bits;
    return static_cast<int32_t>(value << shift) >> shift;
}

uint32_t lowBits(uint32_t value, unsigned bits)
{
    return bits >= 32 ? value : value & ((1u << bits) - 1);
}

// Adds (or takes away) `delta` to a `fieldBits`-wide signed field when its value fits
// `windowBits`, wrapping inside that window: a bijection on the values that fit and the
// identity on all others, which is what lets the reader tell converted fields from the rest.
uint32_t shiftField(uint32_t field, unsigned fieldBits, unsigned windowBits, uint32_t delta,
                    bool forward)
{
    const int32_t value = signExtend(field, fieldBits);
    if (signExtend(static_cast<uint32_t>(value), windowBits) != value)
        return field;
    const uint32_t moved = forward ? static_cast<uint32_t>(value) + delta
                                   : static_cast<uint32_t>(value) - delta;
    return lowBits(static_cast<uint32_t>(signExtend(lowBits(moved, windowBits), windowBits)),
                   fieldBits);
}

uint32_t load32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void store32(uint8_t *p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// A rel32 counts from the end of its instruction, so every reference to one target ends up
// as the same absolute value.
void convertRel32(uint8_t *field, size_t end, unsigned windowBits, bool forward)
{
    store32(field, shiftField(load32(field), 32, windowBits, static_cast<uint32_t>(end), forward));
}

// Only calls: converting jumps too measured larger, as most of them stay inside a function
// and their short distances already repeat.
void convertX86(uint8_t *code, const CodeStretch &stretch, bool forward)
{
    size_t i = 0;
    while (i + 5 <= stretch.length) {
        if (code[i] != 0xE8) {
            ++i;
            continue;
        }
        convertRel32(code + i + 1, stretch.position + i + 5, stretch.windowBits, forward);
        i += 5;
    }
}

// The operand of an x86-64 instruction that refers to memory relative to its own end, told
// from the bytes in front of the field alone: at most one size or SSE prefix, a REX byte,
// the 0F escape, the opcode and a ModRM byte with mod 0 and r/m 5. Reading nothing at or
// after the field is what keeps the reader's walk in step with the writer's over converted
// bytes.
struct X64Field {
    size_t offset; // from the instruction's first byte
    uint8_t tail;  // immediate bytes after the field
};

bool oneByteOpcodeWithModrm(uint8_t op, bool operandSize16, uint8_t *immediate)
{
    *immediate = 0;
    if (op < 0x40)
        return (op & 7) < 4;
    switch (op) {
    case 0x63: case 0x84: case 0x85: case 0x86: case 0x87: case 0x88: case 0x89:
    case 0x8A: case 0x8B: case 0x8D: case 0xFF:
        return true;
    case 0x80: case 0x83: case 0xC6:
        *immediate = 1;
        return true;
    case 0x81: case 0xC7:
        *immediate = operandSize16 ? 2 : 4;
        return true;
    default:
        return false;
    }
}

// SSE moves and arithmetic, conditional moves and the widening moves; never 0F E8 or 0F E9,
// whose next byte would be read as ModRM where a call's field may start.
bool twoByteOpcodeWithModrm(uint8_t op)
{
    return (op >= 0x10 && op <= 0x17) || (op >= 0x28 && op <= 0x2F) ||
           (op >= 0x40 && op <= 0x6F) || op == 0x7E || op == 0x7F || op == 0xAF ||
           op == 0xB6 || op == 0xB7 || op == 0xBE || op == 0xBF ||
           (op >= 0xD4 && op <= 0xFE && op != 0xE8 && op != 0xE9);
}

bool matchX64(const uint8_t *p, size_t available, X64Field *out)
{
    if (p[0] == 0xE8 || p[0] == 0xE9) {
        *out = {1, 0};
        return available >= 5;
    }
    size_t i = 0;
    const bool operandSize16 = p[0] == 0x66;
    if (p[0] == 0x66 || p[0] == 0xF2 || p[0] == 0xF3)
        ++i;
    if (i + 3 > available)
        return false;
    if ((p[i] & 0xF0) == 0x40)
        ++i;
    if (i + 3 > available)
        return false;
    uint8_t immediate = 0;
    bool known;
    if (p[i] == 0x0F) {
        ++i;
        known = i + 2 <= available && twoByteOpcodeWithModrm(p[i]);
    } else {
        known = oneByteOpcodeWithModrm(p[i], operandSize16, &immediate);
    }
    if (!known || i + 2 > available || (p[i + 1] & 0xC7) != 0x05)
        return false;
    *out = {i + 2, immediate};
    return out->offset + 4 + immediate <= available;
}

void convertX64(uint8_t *code, const CodeStretch &stretch, bool forward)
{
    size_t i = 0;
    while (i < stretch.length) {
        X64Field field;
        if (!matchX64(code + i, stretch.length - i, &field)) {
            ++i;
            continue;
        }
        const size_t at = i + field.offset;
        convertRel32(code + at, stretch.position + at + 4 + field.tail, stretch.windowBits,
                     forward);
        i = at + 4;
    }
}

// ARM-state BL (condition "always"): a 24-bit word distance from the instruction + 8.
void convertArm(uint8_t *code, const CodeStretch &stretch, bool forward)
{
    for (size_t i = 0; i + 4 <= stretch.length; i += 4) {
        if (code[i + 3] != 0xEB)
            continue;
        const uint32_t word = load32(code + i);
        const uint32_t delta = static_cast<uint32_t>((stretch.position + i + 8) >> 2);
        store32(code + i, (word & 0xFF000000u) | shiftField(word & 0xFFFFFFu, 24, 24, delta, forward));
    }
}

// Thumb BL: two halfwords carrying 11 bits of a halfword distance each (the short-range
// form, whose sign bits J1 and J2 are set), counted from the instruction + 4.
void convertThumb(uint8_t *code, const CodeStretch &stretch, bool forward)
{
    size_t i = 0;
    while (i + 4 <= stretch.length) {
        uint8_t *p = code + i;
        if ((p[1] & 0xF8) != 0xF0 || (p[3] & 0xF8) != 0xF8) {
            i += 2;
            continue;
        }
        const uint32_t field = static_cast<uint32_t>(p[1] & 7) << 19 | static_cast<uint32_t>(p[0]) << 11 |
                               static_cast<uint32_t>(p[3] & 7) << 8 | p[2];
        const uint32_t delta = static_cast<uint32_t>((stretch.position + i + 4) >> 1);
        const uint32_t moved = shiftField(field, 22, 22, delta, forward);
        p[1] = static_cast<uint8_t>(0xF0 | ((moved >> 19) & 7));
        p[0] = static_cast<uint8_t>(moved >> 11);
        p[3] = static_cast<uint8_t>(0xF8 | ((moved >> 8) & 7));
        p[2] = static_cast<uint8_t>(moved);
        i += 4;
    }
}

// BL carries a 26-bit word distance; ADRP a 21-bit page distance split into two fields,
// converted only within the window, as data words often look like ADRP. B is left alone:
// like x86 jumps it mostly stays inside its function.
void convertArm64(uint8_t *code, const CodeStretch &stretch, bool forward)
{
    const unsigned pageWindow = stretch.windowBits > 12 + 4 ? stretch.windowBits - 12 : 4;
    for (size_t i = 0; i + 4 <= stretch.length; i += 4) {
        const uint32_t word = load32(code + i);
        const size_t pc = stretch.position + i;
        if ((word & 0xFC000000u) == 0x94000000u) {
            const uint32_t delta = static_cast<uint32_t>(pc >> 2);
            store32(code + i, (word & 0xFC000000u) | shiftField(word & 0x3FFFFFFu, 26, 26, delta, forward));
        } else if ((word & 0x9F000000u) == 0x90000000u) {
            const uint32_t field = ((word >> 5) & 0x7FFFFu) << 2 | ((word >> 29) & 3);
            const uint32_t moved = shiftField(field, 21, pageWindow < 21 ? pageWindow : 21,
                                              static_cast<uint32_t>(pc >> 12), forward);
            store32(code + i, (word & 0x9F00001Fu) | (moved >> 2) << 5 | (moved & 3) << 29);
        }
    }
}

} // namespace

void ConvertBranches(uint8_t *file, const CodeStretch &stretch, bool toAbsolute)
{
    uint8_t *code = file + stretch.position;
    switch (stretch.code) {
    case BranchCode::X86:
        return convertX86(code, stretch, toAbsolute);
    case BranchCode::X64:
        return convertX64(code, stretch, toAbsolute);
    case BranchCode::Arm:
        return convertArm(code, stretch, toAbsolute);
    case BranchCode::Thumb:
        return convertThumb(code, stretch, toAbsolute);
    case BranchCode::Arm64:
        return convertArm64(code, stretch, toAbsolute);
    }
}

} // namespace vxpatch
