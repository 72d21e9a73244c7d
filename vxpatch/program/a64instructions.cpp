/*
 * Classifies arm64 words that hold a PC-relative address, reads the address each one refers to,
 * clears its address bits and writes a new address into the cleared word. A second set of
 * functions does the same for the 12-bit offset of ADD and of unsigned-offset loads and stores.
 * Decoding, masking and encoding all go through the same form and the same FieldMask, so a masked
 * word keeps its form and only the address bits change. ReencodesExactly and CompletesUser run the
 * full round trip and compare the result with the input word.
 */
#include "vxpatch/program/a64instructions.h"

namespace vxpatch {

namespace {

constexpr uint32_t kPageMask = ~uint32_t{0xFFF};

uint32_t SignExtend(uint32_t value, int bits)
{
    // Masks off the bits above `bits` first, so callers may pass a shifted word unmasked. Example
    // with bits 19: 0x7FFFF gives (0x7FFFF ^ 0x40000) - 0x40000 = 0xFFFFFFFF, which is -1.
    const uint32_t sign = uint32_t{1} << (bits - 1);
    return ((value & (2 * sign - 1)) ^ sign) - sign;
}

// Shifts right keeping the sign, without relying on how the compiler shifts negative values.
uint32_t ShiftSigned(uint32_t value, int bits)
{
    // Example with bits 12: 0xFFFFF000 (-4096) gives 0x000FFFFF | 0xFFF00000 = 0xFFFFFFFF, which
    // is -1 pages.
    const uint32_t fill = (value & 0x80000000u) ? ~(UINT32_MAX >> bits) : 0;
    return (value >> bits) | fill;
}

// The address bits of each form.
uint32_t FieldMask(A64Form form)
{
    switch (form) {
    case A64Form::Branch26:
        return 0x03FFFFFF;
    case A64Form::Cond19:
        return 0x00FFFFE0;
    case A64Form::Test14:
        return 0x0007FFE0;
    case A64Form::Adr:
    case A64Form::Adrp:
        // Bits 30:29 and 23:5 together, the two halves of the split immediate.
        return 0x60FFFFE0;
    case A64Form::None:
        break;
    }
    return 0;
}

// ADR and ADRP split their 21-bit immediate: the low two bits at 30:29, the rest at 23:5.
uint32_t Imm21(uint32_t word)
{
    return SignExtend(((word >> 29) & 3) | (((word >> 5) & 0x7FFFF) << 2), 21);
}

uint32_t Imm21Field(uint32_t imm)
{
    return ((imm & 3) << 29) | (((imm >> 2) & 0x7FFFF) << 5);
}

} // namespace

A64Form PcRelativeForm(uint32_t word)
{
    // The masks test only opcode bits and never address bits, so a masked word classifies the same
    // as its original. Bit 31, which tells BL from B, lies outside the mask.
    if ((word & 0x7C000000) == 0x14000000)
        return A64Form::Branch26;
    if ((word & 0xFF000010) == 0x54000000 || (word & 0x7E000000) == 0x34000000
        || (word & 0x3B000000) == 0x18000000)
        return A64Form::Cond19;
    if ((word & 0x7E000000) == 0x36000000)
        return A64Form::Test14;
    if ((word & 0x9F000000) == 0x10000000)
        return A64Form::Adr;
    if ((word & 0x9F000000) == 0x90000000)
        return A64Form::Adrp;
    return A64Form::None;
}

uint32_t PcRelativeTarget(uint32_t word, uint32_t pc)
{
    switch (PcRelativeForm(word)) {
    case A64Form::Branch26:
        return pc + SignExtend(word, 26) * 4;
    case A64Form::Cond19:
        return pc + SignExtend(word >> 5, 19) * 4;
    case A64Form::Test14:
        return pc + SignExtend(word >> 5, 14) * 4;
    case A64Form::Adr:
        return pc + Imm21(word);
    case A64Form::Adrp:
        // Example: pc 0x12345 with an immediate of 2 gives 0x12000 + 0x2000 = 0x14000.
        return (pc & kPageMask) + (Imm21(word) << 12);
    case A64Form::None:
        break;
    }
    return pc;
}

uint32_t MaskPcRelative(uint32_t word)
{
    return word & ~FieldMask(PcRelativeForm(word));
}

uint32_t EncodePcRelative(uint32_t masked, uint32_t pc, uint32_t target)
{
    // Wraps at 32 bits, so a backward target yields a two's-complement distance whose low bits are
    // the field value.
    const uint32_t distance = target - pc;
    const A64Form form = PcRelativeForm(masked);
    uint32_t field = 0;
    switch (form) {
    case A64Form::Branch26:
        field = distance >> 2;
        break;
    case A64Form::Cond19:
    case A64Form::Test14:
        // The same shift serves both forms; FieldMask then keeps 19 or 14 bits. Example: a
        // distance of -8 gives 0x7FFFFFC0, which masks to imm19 = 0x7FFFE, that is -2 words.
        field = (distance >> 2) << 5;
        break;
    case A64Form::Adr:
        field = Imm21Field(distance);
        break;
    case A64Form::Adrp:
        // The shift must keep the sign, or the top bit of imm21 would be lost. A page distance of
        // -1 would then encode as 0xFFFFF, a large positive value.
        field = Imm21Field(ShiftSigned((target & kPageMask) - (pc & kPageMask), 12));
        break;
    case A64Form::None:
        break;
    }
    // Distance bits beyond the field are dropped here, which is why readers check with
    // ReencodesExactly.
    return masked | (field & FieldMask(form));
}

bool IsLow12User(uint32_t word, uint32_t *baseRegister, uint32_t *scale)
{
    if ((word & 0xFFC00000) == 0x91000000) {
        *scale = 0;
    } else if ((word & 0x3B000000) == 0x39000000) {
        const uint32_t size = word >> 30;
        const bool vector = (word >> 26) & 1;
        // The 128-bit vector loads and stores encode their size as 0 with opc bit 1 set.
        *scale = (vector && size == 0 && ((word >> 23) & 1)) ? 4 : size;
    } else {
        return false;
    }
    *baseRegister = (word >> 5) & 31;
    return true;
}

uint32_t Low12Offset(uint32_t word, uint32_t scale)
{
    // Example: imm12 of 3 with scale 3 gives 24.
    return ((word >> 10) & 0xFFF) << scale;
}

uint32_t MaskLow12(uint32_t word)
{
    return word & ~uint32_t{0x003FFC00};
}

uint32_t EncodeLow12(uint32_t masked, uint32_t scale, uint32_t address)
{
    // Address bits below the scale are dropped, so an address that is not aligned to the access
    // size cannot come back unchanged. Example: 0x1018 with scale 3 gives 3.
    return masked | ((((address & 0xFFF) >> scale) & 0xFFF) << 10);
}

bool ReencodesExactly(uint32_t word, uint32_t pc)
{
    // Without the form check, any other word would pass, because masking and encoding leave it
    // unchanged.
    return PcRelativeForm(word) != A64Form::None
           && EncodePcRelative(MaskPcRelative(word), pc, PcRelativeTarget(word, pc)) == word;
}

bool A64PageRegisters::CompletesUser(uint32_t word) const
{
    uint32_t base, scale, address;
    // Fails when no ADRP has set the base register since the last Clear.
    return IsLow12User(word, &base, &scale) && Get(base, &address)
           && EncodeLow12(MaskLow12(word), scale, address) == word;
}

} // namespace vxpatch
