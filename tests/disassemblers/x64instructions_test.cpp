// The x86-64 length decoder: for each form it claims, the whole instruction's length and
// where its 32-bit field is, which decide where a reference is read and what its address
// counts from; and the forms it must refuse rather than guess.
#include "vxpatch/disassemblers/x64instructions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace vxpatch;
using Bytes = std::vector<uint8_t>;

// The displacement or immediate bytes are all 0x11 so a wrong length shows in the next case.
constexpr uint8_t D = 0x11;

// One claimed form: its total length, where its 32-bit field starts, and whether that field is a
// RIP-relative displacement rather than a branch displacement; fieldOffset 0 stands for no field,
// since in every row a field follows at least one opcode byte.
struct DecodeCase {
    const char *name;
    Bytes bytes;
    unsigned length;
    unsigned fieldOffset; // 0: no field
    bool ripRelative;
};

// Worked rows: cmp qword [rip], imm32 is REX, opcode, ModRM, four displacement bytes and four
// immediate bytes, 11 in all, with the field at 3. F7 with ModRM 0x05 (reg 0, test) takes a 4-byte
// immediate, while F7 with 0x1D (reg 3, neg) takes none, so the ModRM reg bits decide the length.
// Under 0x67 the same mov is still claimed at length 7, but with no field.
const DecodeCase kClaimed[] = {
    // Branches.
    {"call", {0xE8, D, D, D, D}, 5, 1, false},
    {"jmp", {0xE9, D, D, D, D}, 5, 1, false},
    {"je near", {0x0F, 0x84, D, D, D, D}, 6, 2, false},
    {"jp near", {0x0F, 0x8A, D, D, D, D}, 6, 2, false},
    {"jmp short has no field", {0xEB, D}, 2, 0, false},
    // RIP-relative operands without an immediate.
    {"mov rax, [rip]", {0x48, 0x8B, 0x05, D, D, D, D}, 7, 3, true},
    {"mov [rip], eax", {0x89, 0x05, D, D, D, D}, 6, 2, true},
    {"lea r12, [rip]", {0x4C, 0x8D, 0x25, D, D, D, D}, 7, 3, true},
    {"call [rip]", {0xFF, 0x15, D, D, D, D}, 6, 2, true},
    {"jmp [rip] after a segment prefix", {0x2E, 0xFF, 0x25, D, D, D, D}, 7, 3, true},
    {"fld dword [rip]", {0xD9, 0x05, D, D, D, D}, 6, 2, true},
    {"neg dword [rip]: group 3 without an immediate", {0xF7, 0x1D, D, D, D, D}, 6, 2, true},
    {"movss xmm0, [rip]", {0xF3, 0x0F, 0x10, 0x05, D, D, D, D}, 8, 4, true},
    {"pshufb xmm0, [rip]", {0x66, 0x0F, 0x38, 0x00, 0x05, D, D, D, D}, 9, 5, true},
    {"crc32 eax, dword [rip]", {0xF2, 0x0F, 0x38, 0xF1, 0x05, D, D, D, D}, 9, 5, true},
    {"lock add [rip], eax", {0xF0, 0x01, 0x05, D, D, D, D}, 7, 3, true},
    {"vmovaps xmm0, [rip] (VEX 2)", {0xC5, 0xF8, 0x28, 0x05, D, D, D, D}, 8, 4, true},
    {"vpshufb ymm0, ymm0, [rip] (VEX 3)", {0xC4, 0xE2, 0x7D, 0x00, 0x05, D, D, D, D}, 9, 5, true},
    {"vmovaps zmm0, [rip] (EVEX)", {0x62, 0xF1, 0x7C, 0x48, 0x28, 0x05, D, D, D, D}, 10, 6, true},
    // RIP-relative operands followed by an immediate of each size.
    {"cmp byte [rip], imm8", {0x80, 0x3D, D, D, D, D, D}, 7, 2, true},
    {"cmp dword [rip], imm8", {0x83, 0x3D, D, D, D, D, D}, 7, 2, true},
    {"cmp qword [rip], imm32", {0x48, 0x81, 0x3D, D, D, D, D, D, D, D, D}, 11, 3, true},
    {"cmp word [rip], imm16", {0x66, 0x81, 0x3D, D, D, D, D, D, D}, 9, 3, true},
    {"mov byte [rip], imm8", {0xC6, 0x05, D, D, D, D, D}, 7, 2, true},
    {"mov word [rip], imm16", {0x66, 0xC7, 0x05, D, D, D, D, D, D}, 9, 3, true},
    {"mov qword [rip], imm32 under REX.W", {0x48, 0xC7, 0x05, D, D, D, D, D, D, D, D}, 11, 3, true},
    {"mov word [rip], imm16 with REX", {0x66, 0x41, 0xC7, 0x05, D, D, D, D, D, D}, 10, 4, true},
    {"test byte [rip], imm8", {0xF6, 0x05, D, D, D, D, D}, 7, 2, true},
    {"test dword [rip], imm32", {0xF7, 0x05, D, D, D, D, D, D, D, D}, 10, 2, true},
    {"imul eax, [rip], imm32", {0x69, 0x05, D, D, D, D, D, D, D, D}, 10, 2, true},
    {"imul eax, [rip], imm8", {0x6B, 0x05, D, D, D, D, D}, 7, 2, true},
    {"shl dword [rip], imm8", {0xC1, 0x25, D, D, D, D, D}, 7, 2, true},
    {"bts dword [rip], imm8", {0x0F, 0xBA, 0x2D, D, D, D, D, D}, 8, 3, true},
    {"shld [rip], eax, imm8", {0x0F, 0xA4, 0x05, D, D, D, D, D}, 8, 3, true},
    {"pshufd xmm0, [rip], imm8", {0x66, 0x0F, 0x70, 0x05, D, D, D, D, D}, 9, 4, true},
    {"cmpps xmm0, [rip], imm8", {0x0F, 0xC2, 0x05, D, D, D, D, D}, 8, 3, true},
    {"palignr xmm0, [rip], imm8", {0x66, 0x0F, 0x3A, 0x0F, 0x05, D, D, D, D, D}, 10, 5, true},
    {"vpalignr ymm0, ymm0, [rip], imm8 (VEX map 3)", {0xC4, 0xE3, 0x7D, 0x0F, 0x05, D, D, D, D, D}, 10, 5, true},
    {"vpshufd xmm0, [rip], imm8 (VEX map 1)", {0xC5, 0xF9, 0x70, 0x05, D, D, D, D, D}, 9, 4, true},
    // Memory operands that are not RIP-relative, and immediates of every other width.
    {"absolute disp32 through a SIB byte", {0x8B, 0x04, 0x25, D, D, D, D}, 7, 0, false},
    {"rsp-based disp32", {0x8B, 0x84, 0x24, D, D, D, D}, 7, 0, false},
    {"rbp-based disp8", {0x48, 0x8B, 0x45, D}, 4, 0, false},
    {"register operands", {0x48, 0x89, 0xC3}, 3, 0, false},
    {"mov r64, imm64", {0x48, 0xB8, D, D, D, D, D, D, D, D}, 10, 0, false},
    {"mov r32, imm32", {0xB8, D, D, D, D}, 5, 0, false},
    {"mov r16, imm16", {0x66, 0xB8, D, D}, 4, 0, false},
    {"mov eax, moffs64", {0xA1, D, D, D, D, D, D, D, D}, 9, 0, false},
    {"enter", {0xC8, D, D, D}, 4, 0, false},
    {"ret imm16", {0xC2, D, D}, 3, 0, false},
    {"push imm32", {0x68, D, D, D, D}, 5, 0, false},
    {"long nop", {0x66, 0x2E, 0x0F, 0x1F, 0x84, 0x00, D, D, D, D}, 10, 0, false},
    {"endbr64", {0xF3, 0x0F, 0x1E, 0xFA}, 4, 0, false},
    {"vzeroupper", {0xC5, 0xF8, 0x77}, 3, 0, false},
    {"int3", {0xCC}, 1, 0, false},
    {"32-bit RIP-relative address under the address-size prefix", {0x67, 0x8B, 0x05, D, D, D, D}, 7, 0, false},
};

// Each claimed row must decode to its length, field and RIP flag with three extra bytes appended.
TEST(X64Decoder, ClaimedFormsHaveTheirLengthAndField)
{
    for (const DecodeCase &c : kClaimed) {
        SCOPED_TRACE(c.name);
        X64Instruction insn;
        // Bytes after the instruction must not change how it decodes.
        Bytes bytes = c.bytes;
        bytes.insert(bytes.end(), {0x0F, 0x05, 0x05});
        // The size passed includes the padding, so these rows never test running out of input; the
        // refused table covers that.
        ASSERT_TRUE(DecodeX64(bytes.data(), bytes.size(), &insn));
        EXPECT_EQ(insn.length, c.length);
        EXPECT_EQ(insn.fieldOffset, c.fieldOffset);
        EXPECT_EQ(insn.ripRelative, c.ripRelative);
    }
}

// Each row here must give false instead of a guessed length: unsupported prefix orders and
// encodings, an opcode gone in 64-bit mode, a far call, five 0x66 prefixes, a displacement or
// immediate cut off by the end of input, more than 15 bytes, and empty input.
TEST(X64Decoder, FormsItCannotPlaceAreRefused)
{
    const struct {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"operand-size prefix on a call", {0x66, 0xE8, D, D, D, D}},
        {"3DNow! escape", {0x0F, 0x0F, 0x05, D, D, D, D, 0x9E}},
        {"XOP prefix", {0x8F, 0xE9, 0x78, 0xC2, 0x05, D, D, D, D}},
        {"EXTRQ with its two immediates", {0x66, 0x0F, 0x78, 0xC0, D, D}},
        {"VEX after a REX byte", {0x48, 0xC5, 0xF8, 0x28, 0x05, D, D, D, D}},
        {"VEX after an operand-size prefix", {0x66, 0xC5, 0xF8, 0x28, 0x05, D, D, D, D}},
        {"VEX map 0", {0xC4, 0xE0, 0x7D, 0x00, 0x05, D, D, D, D}},
        {"VEX form of a branch", {0xC5, 0xF8, 0x84, D, D, D, D}},
        {"EVEX with a reserved bit set", {0x62, 0xF9, 0x7C, 0x48, 0x28, 0x05, D, D, D, D}},
        {"REX before a prefix", {0x48, 0x66, 0x8B, 0x05, D, D, D, D}},
        {"two REX bytes", {0x40, 0x48, 0x8B, 0x05, D, D, D, D}},
        {"opcode gone in 64-bit mode", {0x06}},
        {"far call", {0x9A, D, D, D, D, D, D}},
        {"five prefixes", {0x66, 0x66, 0x66, 0x66, 0x66, 0x90}},
        {"displacement cut off", {0x48, 0x8B, 0x05, D, D, D}},
        {"immediate cut off", {0x80, 0x3D, D, D, D, D}},
        {"longer than 15 bytes", {0x66, 0xF0, 0xF2, 0x2E, 0x48, 0x81, 0x84, 0x24, D, D, D, D, D, D, D, D}},
        {"nothing", {}},
    };
    // No padding is added here: each row's bytes end where the input should end, which the cut-off
    // rows and the empty row rely on.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        X64Instruction insn;
        EXPECT_FALSE(DecodeX64(c.bytes.data(), c.bytes.size(), &insn));
    }
}

// The walk reports one reference for each claimed instruction that has a field, and moves on by
// that instruction's length. Offsets: push at 0, cmp at 1..7 with field 3 and one immediate byte
// after it, the two 0x06 bytes at 8 and 9 stepped over one at a time, call at 10 (field 11), mov
// at 15 (field 18, four bytes after it), then FF 15 at 26 with only two displacement bytes, which
// gives nothing.
TEST(X64CodeWalk, FindsFieldsInstructionAfterInstructionAndStepsOverData)
{
    const Bytes code = {
        0x55,                                     // push rbp
        0x80, 0x3D, D, D, D, D, 0x00,             // cmp byte [rip], 0: field at 3, tail 1
        0x06, 0x06,                               // no instruction: stepped over byte by byte
        0xE8, D, D, D, D,                         // call: field at 11
        0x48, 0xC7, 0x05, D, D, D, D, D, D, D, D, // mov qword [rip], imm32: field at 18, tail 4
        0xFF, 0x15, D, D,                         // cut off by the end of the code
    };
    X64CodeWalk walk(code.data(), code.size());
    std::vector<X64Reference> found;
    X64Reference ref;
    while (walk.Next(&ref))
        found.push_back(ref);
    // tail counts the bytes from the field's end to the instruction's end: 1 for the imm8, 0 for
    // the call, 4 for the imm32.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].field, 3u);
    EXPECT_EQ(found[0].tail, 1u);
    EXPECT_TRUE(found[0].ripRelative);
    EXPECT_EQ(found[1].field, 11u);
    EXPECT_EQ(found[1].tail, 0u);
    EXPECT_FALSE(found[1].ripRelative);
    EXPECT_EQ(found[2].field, 18u);
    EXPECT_EQ(found[2].tail, 4u);
}

// ResumeAt only moves the walk ahead: after the first call, resuming at 0 still leaves the next
// find at the second call (field 6), and resuming at 100, past the 15 bytes of code, ends the
// walk.
TEST(X64CodeWalk, ResumesOnlyForward)
{
    const Bytes code = {0xE8, D, D, D, D, 0xE8, D, D, D, D, 0xE8, D, D, D, D};
    X64CodeWalk walk(code.data(), code.size());
    X64Reference ref;
    ASSERT_TRUE(walk.Next(&ref));
    walk.ResumeAt(0); // behind the walk: no effect
    ASSERT_TRUE(walk.Next(&ref));
    EXPECT_EQ(ref.field, 6u);
    walk.ResumeAt(100);
    EXPECT_FALSE(walk.Next(&ref));
}

} // namespace
