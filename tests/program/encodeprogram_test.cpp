// Encoding turns instructions into tables; the merging of literal bytes and the filling of
// unused address table entries decide the encoded bytes the patch formats depend on.
#include "programtestsupport.h"

#include "vxpatch/program/encodeprogram.h"
#include "vxpatch/program/labelindexes.h"
#include "vxpatch/program/storeencodedprogram.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace vxpatch;
using vxtest::toVector;

namespace {

// Distinct byte values show which copy bytes came from an image run.
const uint8_t kImage[] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

struct LiteralCase {
    const char *name;
    std::function<void(ParsedProgram &)> emit;
    std::vector<uint32_t> ops;
    std::vector<uint32_t> copyCounts;
    std::vector<uint8_t> copyBytes;
};

// Combines a set into one buffer so that two sets compare as a whole, layout included.
std::vector<uint8_t> Combined(ByteSinkSet *streams)
{
    ByteSink combined;
    EXPECT_TRUE(streams->Combine(&combined));
    return std::vector<uint8_t>(combined.Data(), combined.Data() + combined.Size());
}

// Storing a program at once must write the streams, and give the status, that encoding it
// and storing the encoding do: appliers store at once what makers encode first.
void ExpectStoredAsEncoded(const std::function<void(ParsedProgram &)> &emit, Status expected)
{
    // The same emit runs twice because EncodeAndStoreProgram takes ownership of its program. Both
    // programs are EXE_ELF_32_ARM, whatever type the caller's test used.
    ParsedProgram program(EXE_ELF_32_ARM);
    emit(program);
    EncodedProgram encoded;
    ASSERT_EQ(EncodeProgram(program, &encoded), expected);
    ByteSinkSet fromEncoded, atOnce;
    auto given = std::make_unique<ParsedProgram>(EXE_ELF_32_ARM);
    emit(*given);
    ASSERT_EQ(EncodeAndStoreProgram(std::move(given), &atOnce), expected);
    // A refused program leaves no encoding to store and compare.
    if (expected != StatusOk)
        return;
    ASSERT_EQ(StoreEncodedProgram(encoded, &fromEncoded), StatusOk);
    EXPECT_EQ(Combined(&atOnce), Combined(&fromEncoded));
}

class LiteralMerging : public testing::TestWithParam<LiteralCase> {};

// The tables of the encoding, and the streams of a program stored at once, which fills its
// copy bytes apart from the literal buffer.
TEST_P(LiteralMerging, ProducesTheExpectedTables)
{
    const LiteralCase &c = GetParam();
    ParsedProgram program(EXE_ELF_32_X86);
    c.emit(program);
    // Numbering assigns the label indexes that EncodeProgram requires.
    NumberLabelsInOrder(&program);
    EncodedProgram encoded;
    ASSERT_EQ(EncodeProgram(program, &encoded), StatusOk);
    EXPECT_EQ(toVector(encoded.ops), c.ops);
    EXPECT_EQ(toVector(encoded.copyCounts), c.copyCounts);
    EXPECT_EQ(toVector(encoded.copyBytes), c.copyBytes);
    ExpectStoredAsEncoded(
        [&c](ParsedProgram &p) {
            c.emit(p);
            NumberLabelsInOrder(&p);
        },
        StatusOk);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiteralMerging,
    testing::Values(
        LiteralCase{"ImageWithoutReferences",
                    [](ParsedProgram &p) {
                        p.EmitOrigin(0x1000);
                        p.EmitBytes(kImage, 6);
                    },
                    {OpOrigin, OpCopy}, {6}, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15}},
        LiteralCase{"OneByteIsCopy1", [](ParsedProgram &p) { p.EmitByte(7); }, {OpCopy1}, {}, {7}},
        LiteralCase{"TwoAdjacentBytesMergeIntoOneCopy",
                    [](ParsedProgram &p) {
                        // Two single bytes become one OpCopy of 2, not two OpCopy1.
                        p.EmitByte(7);
                        p.EmitByte(8);
                    },
                    {OpCopy}, {2}, {7, 8}},
        LiteralCase{"BytesAndRunsMergeAcrossInstructions",
                    [](ParsedProgram &p) {
                        // Single bytes and an image run join into one copy of 4, in emission
                        // order.
                        p.EmitByte(1);
                        p.EmitBytes(kImage, 2);
                        p.EmitByte(2);
                    },
                    {OpCopy}, {4}, {1, 0x10, 0x11, 2}},
        LiteralCase{"ByteRunsMoveBehindImageRunsInOrder",
                    [](ParsedProgram &p) {
                        // The rel32 reference ends the first run of 6 bytes, kept in emission
                        // order. The remaining image bytes and the 4 form a second run of 4.
                        p.EmitByte(1);
                        p.EmitBytes(kImage, 3);
                        p.EmitByte(2);
                        p.EmitByte(3);
                        p.EmitRel32(p.Rel32LabelAt(0x40));
                        p.EmitBytes(kImage + 3, 3);
                        p.EmitByte(4);
                    },
                    {OpCopy, OpRel32, OpCopy}, {6, 4},
                    {1, 0x10, 0x11, 0x12, 2, 3, 0x13, 0x14, 0x15, 4}},
        LiteralCase{"ReferenceSplitsRuns",
                    [](ParsedProgram &p) {
                        // Both the reference and the origin end a run. The lone 1 and 4 become
                        // OpCopy1, and 2 and 3 become one OpCopy of 2.
                        p.EmitByte(1);
                        p.EmitRel32(p.Rel32LabelAt(0x40));
                        p.EmitByte(2);
                        p.EmitByte(3);
                        p.EmitOrigin(0x50);
                        p.EmitByte(4);
                    },
                    {OpCopy1, OpRel32, OpCopy, OpOrigin, OpCopy1}, {2}, {1, 2, 3, 4}},
        LiteralCase{"EmptyRunAfterMarkerIsAnEmptyCopy",
                    [](ParsedProgram &p) {
                        // The empty image run after the marker makes the following byte an OpCopy
                        // of 1 rather than OpCopy1.
                        p.EmitElfRelocs();
                        p.EmitBytes(kImage, 0);
                        p.EmitByte(9);
                    },
                    {OpElfRelocs, OpCopy}, {1}, {9}},
        LiteralCase{"EmptyRunTurnsCopy1IntoCopy",
                    [](ParsedProgram &p) {
                        // An empty image run after a single byte still turns it into an OpCopy of
                        // 1.
                        p.EmitByte(9);
                        p.EmitBytes(kImage, 0);
                    },
                    {OpCopy}, {1}, {9}},
        // Image runs that follow on join into one instruction; the tables must come out as
        // they would for the runs apart, empty runs and all.
        LiteralCase{"FollowingImageRunsAreOneCopy",
                    [](ParsedProgram &p) {
                        p.EmitBytes(kImage, 1);
                        p.EmitBytes(kImage + 1, 2);
                        p.EmitBytes(kImage + 3, 1);
                    },
                    {OpCopy}, {4}, {0x10, 0x11, 0x12, 0x13}},
        LiteralCase{"EmptyImageRunThenOneByteIsACopyOfOne",
                    [](ParsedProgram &p) {
                        // An empty image run before a one-byte image run also gives an OpCopy of
                        // 1, just as one after it does.
                        p.EmitBytes(kImage, 0);
                        p.EmitBytes(kImage, 1);
                    },
                    {OpCopy}, {1}, {0x10}},
        LiteralCase{"OneByteThenEmptyImageRunIsACopyOfOne",
                    [](ParsedProgram &p) {
                        p.EmitBytes(kImage, 1);
                        p.EmitBytes(kImage + 1, 0);
                    },
                    {OpCopy}, {1}, {0x10}}),
    [](const testing::TestParamInfo<LiteralCase> &info) { return info.param.name; });

TEST(EncodeProgram, TranslatesEveryInstructionKind)
{
    const uint8_t arm[2] = {0xFE, 0xE7};
    ParsedProgram program(EXE_ELF_32_ARM);
    // Encoding keeps the whole 64-bit base; storing keeps only its low half.
    program.SetImageBase(0x1234567800400000ull);
    program.EmitOrigin(0x2000);
    // Labels are numbered by ascending RVA, not by first use, so 0x3000, referenced first, gets
    // index 1.
    program.EmitAbs32(program.Abs32LabelAt(0x3000));
    program.EmitAbs32(program.Abs32LabelAt(0x2000));
    program.EmitRel32(program.Rel32LabelAt(0x2100));
    // The ARM opcode 0x201C goes into ops unchanged, and its target takes a rel32 index, here 0
    // for 0x2000.
    program.EmitRel32Arm(0x201C, program.Rel32LabelAt(0x2000), arm, 2);
    program.EmitElfArmRelocs();
    NumberLabelsInOrder(&program);

    EncodedProgram encoded;
    ASSERT_EQ(EncodeProgram(program, &encoded), StatusOk);
    EXPECT_EQ(encoded.imageBase, 0x1234567800400000ull);
    EXPECT_EQ(toVector(encoded.ops),
              (std::vector<uint32_t>{OpOrigin, OpAbs32, OpAbs32, OpRel32, 0x201C, OpElfArmRelocs}));
    EXPECT_EQ(toVector(encoded.origins), std::vector<uint32_t>{0x2000});
    EXPECT_EQ(toVector(encoded.abs32Rvas), (std::vector<uint32_t>{0x2000, 0x3000}));
    EXPECT_EQ(toVector(encoded.abs32Ix), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(toVector(encoded.rel32Rvas), (std::vector<uint32_t>{0x2000, 0x2100}));
    EXPECT_EQ(toVector(encoded.rel32Ix), (std::vector<uint32_t>{1, 0}));
}

// Programs with every kind of instruction, arm64 ones taking copy bytes of their own among
// literal runs of both kinds, and one the encoding refuses.
TEST(EncodeProgram, StoringAtOnceWritesWhatEncodingThenStoringWrites)
{
    // The arm64 emitters below read their instruction or value bytes from this array at the
    // offsets passed to them.
    static const uint8_t a64[] = {0x00, 0x00, 0x00, 0x90,  // ADRP X0
                                  0x00, 0x04, 0x40, 0xF9,  // LDR X0, [X0, #8]
                                  0x00, 0x00, 0x00, 0x94,  // BL
                                  0x78, 0x56, 0x34, 0x12, 0x01, 0x00, 0x00, 0x00};
    const std::function<void(ParsedProgram &)> everyKind = [](ParsedProgram &p) {
        const uint8_t arm[2] = {0xFE, 0xE7};
        p.SetImageBase(0x400000);
        p.EmitOrigin(0x2000);
        p.EmitByte(7);
        p.EmitBytes(kImage, 3);
        p.EmitAbs32(p.Abs32LabelAt(0x3000));
        p.EmitRel32(p.Rel32LabelAt(0x2100));
        p.EmitRel32Arm(0x201C, p.Rel32LabelAt(0x2000), arm, 2);
        p.EmitA64PcRelative(p.Rel32LabelAt(0x5000), a64);
        p.EmitA64Low12(a64 + 4);
        p.EmitBytes(kImage + 3, 2);
        p.EmitA64PcRelative(p.Rel32LabelAt(0x6000), a64 + 8);
        p.EmitByte(9);
        p.EmitAbs64(p.Abs32LabelAt(0x12345678), a64 + 12);
        p.EmitElfArmRelocs();
        NumberLabelsInOrder(&p);
    };
    ExpectStoredAsEncoded(everyKind, StatusOk);
    // A program holding only an origin must store the same both ways.
    ExpectStoredAsEncoded([](ParsedProgram &p) { p.EmitOrigin(0x1000); }, StatusOk);
    // The label is never numbered, so both ways must fail with StatusGeneralError.
    ExpectStoredAsEncoded(
        [](ParsedProgram &p) {
            p.EmitByte(1);
            p.EmitRel32(p.Rel32LabelAt(0x10));
        },
        StatusGeneralError);
}

TEST(EncodeProgram, PeMarkerFollowsTheProgramType)
{
    // Only EXE_WIN_32_X86 takes the 32-bit marker; x64 and EXE_UNKNOWN both take OpPe64Relocs.
    const std::pair<ExecutableType, uint32_t> cases[] = {
        {EXE_WIN_32_X86, OpPeRelocs}, {EXE_WIN_32_X64, OpPe64Relocs}, {EXE_UNKNOWN, OpPe64Relocs}};
    for (const auto &c : cases) {
        ParsedProgram program(c.first);
        program.EmitPeRelocs();
        EncodedProgram encoded;
        ASSERT_EQ(EncodeProgram(program, &encoded), StatusOk);
        EXPECT_EQ(toVector(encoded.ops), std::vector<uint32_t>{c.second}) << c.first;
    }
}

TEST(EncodeProgram, UnusedAddressEntriesRepeatThePreviousOne)
{
    ParsedProgram program(EXE_WIN_32_X86);
    // Indexes are set by hand with no instruction using them. This leaves rel32 index 1 and abs32
    // indexes 0 and 1 unused.
    program.Rel32LabelAt(0x500)->index = 0;
    program.Rel32LabelAt(0x700)->index = 2;
    program.Abs32LabelAt(0x900)->index = 2;
    EncodedProgram encoded;
    ASSERT_EQ(EncodeProgram(program, &encoded), StatusOk);
    // Each table is as long as its highest index plus one, and entry 1 repeats 0x500.
    EXPECT_EQ(toVector(encoded.rel32Rvas), (std::vector<uint32_t>{0x500, 0x500, 0x700}));
    // Without an earlier entry the gap counts from 0.
    EXPECT_EQ(toVector(encoded.abs32Rvas), (std::vector<uint32_t>{0, 0, 0x900}));
}

// A label left without an index would be written as index 0xFFFFFFFF (or crash the table
// growth); the encoding refuses it instead.
TEST(EncodeProgram, LabelWithoutIndexFailsAndLeavesNothing)
{
    ParsedProgram program(EXE_WIN_32_X86);
    program.EmitByte(1);
    program.EmitRel32(program.Rel32LabelAt(0x10));
    EncodedProgram encoded;
    // Both tables stay empty, although the byte before the reference came first.
    EXPECT_EQ(EncodeProgram(program, &encoded), StatusGeneralError);
    EXPECT_TRUE(encoded.ops.Empty());
    EXPECT_TRUE(encoded.copyBytes.Empty());
}

TEST(ParsedProgram, MalformedReferencesAreRefused)
{
    const uint8_t bytes[4] = {};
    ParsedProgram program(EXE_ELF_32_ARM);
    // Every reference form refuses a null label.
    EXPECT_FALSE(program.EmitRel32(nullptr));
    EXPECT_FALSE(program.EmitAbs32(nullptr));
    EXPECT_FALSE(program.EmitRel32Arm(0x4000, nullptr, bytes, 4));
    Label *label = program.Rel32LabelAt(0x10);
    // OpAbs32 lies outside the ARM branch opcodes.
    EXPECT_FALSE(program.EmitRel32Arm(OpAbs32, label, bytes, 4)) << "would assemble as abs32";
    EXPECT_FALSE(program.EmitRel32Arm(0x6000, label, bytes, 4));
    // A refused reference appends no instruction.
    EXPECT_TRUE(program.Instructions().Empty());
}

TEST(ParsedProgram, LookupsCountEveryReference)
{
    ParsedProgram program(EXE_ELF_32_X86);
    // Each lookup of an RVA returns the same label and adds 1 to its count, so two lookups give 2.
    // The index stays -1 until numbering.
    Label *first = program.Rel32LabelAt(0x40);
    EXPECT_EQ(program.Rel32LabelAt(0x40), first);
    EXPECT_EQ(first->count, 2);
    EXPECT_EQ(first->index, -1);
    EXPECT_EQ(program.Abs32LabelAt(0x40)->count, 1) << "the two maps are separate";
}

} // namespace
