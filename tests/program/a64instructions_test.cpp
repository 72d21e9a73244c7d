// The arm64 instructions that carry an address: what each refers to, and that it follows its
// target when the target moves while every other bit stays. The words were assembled by hand
// from the instruction set's encodings.
#include "vxpatch/program/a64instructions.h"

#include <gtest/gtest.h>

namespace {

using namespace vxpatch;

struct PcRelativeCase {
    const char *name;
    uint32_t word;
    uint32_t pc;
    A64Form form;
    uint32_t target;   // for ADRP the page
    uint32_t moved;    // another target
    uint32_t rebuilt;  // the word referring to it
};

const PcRelativeCase kPcRelativeCases[] = {
    {"BL forward, moved backward", 0x94000040, 0x1000, A64Form::Branch26, 0x1100, 0x0F00, 0x97FFFFC0},
    {"B, moved 48 MiB ahead", 0x14000002, 0x2000, A64Form::Branch26, 0x2008, 0x3000000, 0x14BFF800},
    {"B.NE, moved behind itself", 0x54000201, 0x1000, A64Form::Cond19, 0x1040, 0x0FFC, 0x54FFFFE1},
    {"CBZ X3", 0xB4000043, 0x1000, A64Form::Cond19, 0x1008, 0x1100, 0xB4000803},
    {"TBNZ W5, #3", 0x37180085, 0x1000, A64Form::Test14, 0x1010, 0x0FF0, 0x371FFF85},
    {"ADR X1 to an odd address", 0x300000A1, 0x1000, A64Form::Adr, 0x1015, 0x0FFF, 0x70FFFFE1},
    {"LDR X2, literal", 0x58000102, 0x1000, A64Form::Cond19, 0x1020, 0x41000, 0x58200002},
    {"ADRP X8, moved a page back", 0x90000028, 0x1234, A64Form::Adrp, 0x5000, 0x0FFF, 0xF0FFFFE8},
};

TEST(A64Instructions, PcRelativeFormsReferToTheirTargetAndFollowItWhenMoved)
{
    for (const PcRelativeCase &c : kPcRelativeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PcRelativeForm(c.word), c.form);
        EXPECT_EQ(PcRelativeTarget(c.word, c.pc), c.target);
        EXPECT_TRUE(ReencodesExactly(c.word, c.pc));
        const uint32_t masked = MaskPcRelative(c.word);
        EXPECT_EQ(PcRelativeForm(masked), c.form);
        EXPECT_EQ(EncodePcRelative(masked, c.pc, c.target), c.word);
        EXPECT_EQ(EncodePcRelative(masked, c.pc, c.moved), c.rebuilt);
        // Only the address bits differ.
        EXPECT_EQ(MaskPcRelative(c.rebuilt), masked);
    }
}

TEST(A64Instructions, OtherWordsAreNoPcRelativeForm)
{
    // NOP, RET, ADD X0, X8, #0x123, BC.EQ (bit 4 set), and a data word of zeros.
    for (uint32_t word : {0xD503201Fu, 0xD65F03C0u, 0x91048D00u, 0x54000010u, 0u})
        EXPECT_EQ(PcRelativeForm(word), A64Form::None) << std::hex << word;
}

// An ADRP whose page lies 2 GiB or more away cannot be told from one the other way round in
// 32-bit addresses; it must not pass for a reference that assembles back.
TEST(A64Instructions, AdrpBeyondTheAddressSpaceDoesNotReencode)
{
    EXPECT_FALSE(ReencodesExactly(0x90400008, 0x1000)); // ADRP X8, +2 GiB
    EXPECT_TRUE(ReencodesExactly(0xF0FFFFE8, 0x1000));  // ADRP X8, one page back
}

struct Low12Case {
    const char *name;
    uint32_t word;
    uint32_t base;
    uint32_t scale;
    uint32_t offset;   // the low 12 bits it adds
    uint32_t moved;    // another address
    uint32_t rebuilt;  // the word adding its low 12 bits
};

const Low12Case kLow12Cases[] = {
    {"ADD X0, X8, #0x123", 0x91048D00, 8, 0, 0x123, 0x5FF0, 0x913FC100},
    {"LDR X0, [X8, #0x18]", 0xF9400D00, 8, 3, 0x18, 0x2040, 0xF9402100},
    {"LDR Q0, [X8, #0x20]", 0x3DC00900, 8, 4, 0x20, 0x7010, 0x3DC00500},
    {"STRB W1, [X9, #7]", 0x39001D21, 9, 0, 0x7, 0x1FFF, 0x393FFD21},
};

TEST(A64Instructions, Low12UsersAddTheLowBitsOfTheirAddress)
{
    for (const Low12Case &c : kLow12Cases) {
        SCOPED_TRACE(c.name);
        uint32_t base = 0, scale = 0;
        ASSERT_TRUE(IsLow12User(c.word, &base, &scale));
        EXPECT_EQ(base, c.base);
        EXPECT_EQ(scale, c.scale);
        EXPECT_EQ(Low12Offset(c.word, scale), c.offset);
        EXPECT_EQ(EncodeLow12(MaskLow12(c.word), scale, 0x3000 + c.offset), c.word);
        EXPECT_EQ(EncodeLow12(MaskLow12(c.word), scale, c.moved), c.rebuilt);
    }
    uint32_t base, scale;
    // ADD with the offset shifted by 12, and the 32-bit ADD, add no low bits of an address.
    EXPECT_FALSE(IsLow12User(0x91448D00, &base, &scale));
    EXPECT_FALSE(IsLow12User(0x11048D00, &base, &scale));
}

TEST(A64Instructions, PageRegistersCompleteOnlyUsersThatComeBackExactly)
{
    A64PageRegisters pages;
    EXPECT_FALSE(pages.CompletesUser(0x91048D00)); // X8 holds no page yet
    pages.Set(8, 0x5123);
    EXPECT_TRUE(pages.CompletesUser(0x91048D00));  // ADD X0, X8, #0x123
    EXPECT_FALSE(pages.CompletesUser(0x91048100)); // ADD X0, X8, #0x120: another address
    EXPECT_FALSE(pages.CompletesUser(0x91048D20)); // the same through X9
    pages.Set(8, 0x5018);
    EXPECT_TRUE(pages.CompletesUser(0xF9400D00));  // LDR X0, [X8, #0x18]
    pages.Set(8, 0x5020);
    EXPECT_FALSE(pages.CompletesUser(0xF9400D00));
    pages.Clear();
    EXPECT_FALSE(pages.CompletesUser(0x91048D00));
}

} // namespace
