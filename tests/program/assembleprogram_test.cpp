// Assembly rebuilds image bytes from the tables, including relocation tables, and must
// refuse every inconsistent table set: the tables come from decompressed, patched data.
#include "programtestsupport.h"

#include "vxpatch/program/assembleprogram.h"
#include "vxpatch/program/encodedprogram.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vxpatch;
using vxtest::bytesOf;
using vxtest::fill;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies `n` filler bytes (0xAA) so that the following field lands at the wanted RVA.
void pad(EncodedProgram &p, uint32_t n)
{
    p.ops.Push(OpCopy);
    p.copyCounts.Push(n);
    for (uint32_t i = 0; i < n; ++i)
        p.copyBytes.Push(0xAA);
}

Bytes padding(size_t n)
{
    return Bytes(n, 0xAA);
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Absolute references at `locations` (each an origin, then OpAbs32 of address 0x1000).
void abs32At(EncodedProgram &p, std::initializer_list<uint32_t> locations)
{
    fill(&p.abs32Rvas, {0x1000u});
    for (uint32_t location : locations) {
        p.ops.Push(OpOrigin);
        // Every location reuses index 0 into the one-entry table set up just above, so the
        // addresses written are all the same 0x1000.
        p.origins.Push(location);
        // The origin only sets the RVA that the next field is taken to lie at, and the output
        // stays sequential. Each reference therefore adds its four bytes right after the previous
        // output, whatever its location.
        p.ops.Push(OpAbs32);
        p.abs32Ix.Push(0);
    }
}

// This is what each abs32At reference assembles to: 0x1000, plus a low image-base half that these
// cases leave contributing nothing.
const Bytes kAddress = {0x00, 0x10, 0x00, 0x00};

struct AssembleCase {
    // build fills an empty program, and expected is exactly what assembly must append after the
    // sink's leading 0x55.
    const char *name;
    std::function<void(EncodedProgram &)> build;
    Bytes expected;
};

class Assembles : public testing::TestWithParam<AssembleCase> {};

// Every case runs twice: over the tables in memory and over the same program as stored.
TEST_P(Assembles, TheExpectedBytes)
{
    EncodedProgram program;
    GetParam().build(program);
    ByteSink out, outStored;
    out.WriteBytes("\x55", 1); // assembly appends to what the sink holds
    outStored.WriteBytes("\x55", 1);
    ASSERT_EQ(AssembleProgram(program, vxpatch::kNewestFormat, &out), StatusOk);
    ASSERT_EQ(vxtest::assembleStored(program, &outStored), StatusOk);
    // The leading 0x55 must stay untouched in front of the assembled bytes.
    EXPECT_EQ(bytesOf(out), concat({{0x55}, GetParam().expected}));
    // The stored path must give byte for byte what the in-memory tables give.
    EXPECT_EQ(bytesOf(outStored), bytesOf(out));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Assembles,
    testing::Values(
        AssembleCase{"Copies", [](EncodedProgram &p) {
                         // OpCopy1 takes one byte without a count, and OpCopy takes copyCounts[0]
                         // = 2 bytes, so the three bytes are all used, in order.
                         fill(&p.ops, {uint32_t(OpCopy1), uint32_t(OpCopy)});
                         fill(&p.copyCounts, {2u});
                         fill<uint8_t>(&p.copyBytes, {1, 2, 3});
                     },
                     {1, 2, 3}},
        AssembleCase{"Rel32BackwardsFromTheEndOfTheField",
                     [](EncodedProgram &p) {
                         // The field lies at 0x2000..0x2003, so the displacement is 0x1000 -
                         // 0x2004 = -0x1004, written little-endian as FC EF FF FF.
                         fill(&p.ops, {uint32_t(OpOrigin), uint32_t(OpRel32)});
                         fill(&p.origins, {0x2000u});
                         fill(&p.rel32Rvas, {0x1000u});
                         fill(&p.rel32Ix, {0u});
                     },
                     {0xFC, 0xEF, 0xFF, 0xFF}},
        AssembleCase{"Rel32AfterCopiesCountsTheirBytes",
                     [](EncodedProgram &p) {
                         // With no origin the RVA starts at 0. The padding covers 0..2 and the
                         // field 3..6, and index 1 selects 0x10, giving 0x10 - 7 = 9.
                         pad(p, 3);
                         p.ops.Push(OpRel32);
                         fill(&p.rel32Rvas, {0x0u, 0x10u});
                         fill(&p.rel32Ix, {1u});
                     },
                     concat({padding(3), {0x09, 0, 0, 0}})},
        AssembleCase{"Abs32AddsTheLowHalfOfTheImageBase",
                     [](EncodedProgram &p) {
                         // Only the low half 0x00400000 is added: 0x00400000 + 0x1234 =
                         // 0x00401234, hence 34 12 40 00.
                         p.imageBase = 0x0000000100400000ull;
                         fill(&p.ops, {uint32_t(OpAbs32)});
                         fill(&p.abs32Rvas, {0x1234u});
                         fill(&p.abs32Ix, {0u});
                     },
                     {0x34, 0x12, 0x40, 0x00}},
        AssembleCase{"ArmBranch", [](EncodedProgram &p) {
                         // An opcode in the ARM range takes its target from the rel32 table like
                         // OpRel32. The distance 0x1004 - 0x1000 = 4 gives the same bytes
                         // RebuildArmBranch gives for 0x44F7 and 4.
                         fill(&p.ops, {uint32_t(OpOrigin), 0x44F7u});
                         fill(&p.origins, {0x1000u});
                         fill(&p.rel32Rvas, {0x1004u});
                         fill(&p.rel32Ix, {0u});
                     },
                     {0x00, 0xF0, 0x00, 0xF8}},
        AssembleCase{"EmptyCopyWithoutAnyCopyBytes",
                     [](EncodedProgram &p) {
                         fill(&p.ops, {uint32_t(OpElfRelocs), uint32_t(OpCopy)});
                         // A count of 0 consumes one count and no bytes. The ELF marker, with no
                         // abs32 locations, adds nothing.
                         fill(&p.copyCounts, {0u});
                     },
                     {}},
        AssembleCase{"LeftoverOriginsAreAllowed", [](EncodedProgram &p) {
                         fill(&p.ops, {uint32_t(OpOrigin), uint32_t(OpCopy1)});
                         // Two origins stay unread and assembly still succeeds. Leftover copy
                         // counts or indexes fail instead, as the failure cases show.
                         fill(&p.origins, {1u, 2u, 3u});
                         fill<uint8_t>(&p.copyBytes, {9});
                     },
                     {9}},
        // Page 0x1000, size 12, entries 0x3004 and 0x3008.
        AssembleCase{"PeTableWithTwoLocationsInOnePage",
                     [](EncodedProgram &p) {
                         p.ops.Push(OpPeRelocs);
                         // The locations, given out of order, come out sorted. Each entry is
                         // 0x3000 plus the offset in the page (4, then 8), and the size is 8
                         // header bytes plus 2 per entry.
                         abs32At(p, {0x1008, 0x1004});
                     },
                     concat({{0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x04, 0x30, 0x08, 0x30}, kAddress,
                             kAddress})},
        AssembleCase{"PeTableWithAnOddCountIsPadded",
                     [](EncodedProgram &p) {
                         p.ops.Push(OpPeRelocs);
                         // Three entries make 8 + 6 = 14 bytes, and a zero entry pads the block to
                         // 16. 0x1ffc is offset 0xFFC in page 0x1000, so its entry is 0x3FFC.
                         abs32At(p, {0x1004, 0x1008, 0x1ffc});
                     },
                     concat({{0x00, 0x10, 0, 0, 16, 0, 0, 0, 0x04, 0x30, 0x08, 0x30, 0xFC, 0x3F,
                              0, 0},
                             kAddress, kAddress, kAddress})},
        AssembleCase{"PeTableBlocksPerPageWithoutEmptyPages",
                     [](EncodedProgram &p) {
                         p.ops.Push(OpPe64Relocs);
                         // The 64-bit marker puts 0xA in the top nibble instead of 3. Page 0x2000
                         // has no location and gets no block, and each block holds one entry and a
                         // zero pad, size 12.
                         abs32At(p, {0x3010, 0x1000});
                     },
                     concat({{0x00, 0x10, 0, 0, 12, 0, 0, 0, 0x00, 0xA0, 0, 0},
                             {0x00, 0x30, 0, 0, 12, 0, 0, 0, 0x10, 0xA0, 0, 0}, kAddress,
                             kAddress})},
        AssembleCase{"PeTableGoesWhereTheMarkerIs",
                     [](EncodedProgram &p) {
                         p.ops.Push(OpCopy1);
                         p.copyBytes.Push(0x77);
                         // The table is written at the marker, after the byte copied before it,
                         // yet it lists the location of a reference that follows the marker.
                         p.ops.Push(OpPeRelocs);
                         abs32At(p, {0x2000});
                     },
                     concat({{0x77}, {0x00, 0x20, 0, 0, 12, 0, 0, 0, 0x00, 0x30, 0, 0}, kAddress})},
        AssembleCase{"PeTableWithoutLocationsIsEmpty",
                     [](EncodedProgram &p) {
                         // With no abs32 locations the marker writes no block at all, not even a
                         // header.
                         fill(&p.ops, {uint32_t(OpPeRelocs), uint32_t(OpCopy1)});
                         fill<uint8_t>(&p.copyBytes, {5});
                     },
                     {5}},
        AssembleCase{"ElfTableSortedWithType8",
                     [](EncodedProgram &p) {
                         p.ops.Push(OpElfRelocs);
                         // Each ELF entry is 8 bytes, the location followed by the type. Entries
                         // are sorted by location although given as 0x2000, then 0x1000.
                         abs32At(p, {0x2000, 0x1000});
                     },
                     concat({{0x00, 0x10, 0, 0, 8, 0, 0, 0, 0x00, 0x20, 0, 0, 8, 0, 0, 0},
                             kAddress, kAddress})},
        AssembleCase{"ElfArmTableHasType23",
                     [](EncodedProgram &p) {
                         p.ops.Push(OpElfArmRelocs);
                         // The ARM marker writes the same 8-byte entries with type 23 in place of
                         // 8.
                         abs32At(p, {0x1000});
                     },
                     concat({{0x00, 0x10, 0, 0, 23, 0, 0, 0}, kAddress})},
        // With both markers the PE table comes first, then the ELF table after everything.
        AssembleCase{"PeAndElfTables",
                     [](EncodedProgram &p) {
                         // With no abs32 locations both markers write nothing, so only the two
                         // copied bytes remain.
                         fill(&p.ops, {uint32_t(OpPeRelocs), uint32_t(OpCopy1),
                                       uint32_t(OpElfRelocs), uint32_t(OpCopy1)});
                         fill<uint8_t>(&p.copyBytes, {1, 2});
                     },
                     {1, 2}}),
    [](const testing::TestParamInfo<AssembleCase> &info) { return info.param.name; });

struct FailureCase {
    const char *name;
    std::function<void(EncodedProgram &)> build;
};

class AssemblyFails : public testing::TestWithParam<FailureCase> {};

TEST_P(AssemblyFails, WithAssemblyFailed)
{
    EncodedProgram program;
    GetParam().build(program);
    ByteSink out, outStored;
    // Both paths must catch each inconsistency with the same status. What the sinks hold
    // afterwards is not checked.
    EXPECT_EQ(AssembleProgram(program, vxpatch::kNewestFormat, &out), StatusAssemblyFailed);
    EXPECT_EQ(vxtest::assembleStored(program, &outStored), StatusAssemblyFailed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssemblyFails,
    testing::Values(
        FailureCase{"OneCopyByteTooMany",
                    [](EncodedProgram &p) {
                        // Two bytes are copied but three are given, and the unread byte is
                        // refused, unlike unread origins.
                        fill(&p.ops, {uint32_t(OpCopy)});
                        fill(&p.copyCounts, {2u});
                        fill<uint8_t>(&p.copyBytes, {1, 2, 3});
                    }},
        FailureCase{"CopyCountBeyondTheBytes",
                    [](EncodedProgram &p) {
                        fill(&p.ops, {uint32_t(OpCopy)});
                        // The count asks for one byte more than the table holds.
                        fill(&p.copyCounts, {4u});
                        fill<uint8_t>(&p.copyBytes, {1, 2, 3});
                    }},
        FailureCase{"NoCopyCountLeft", [](EncodedProgram &p) { fill(&p.ops, {uint32_t(OpCopy)}); }},
        FailureCase{"NoOriginLeft", [](EncodedProgram &p) { fill(&p.ops, {uint32_t(OpOrigin)}); }},
        FailureCase{"CopyCountLeftOver", [](EncodedProgram &p) { fill(&p.copyCounts, {0u}); }},
        FailureCase{"Rel32IndexBeyondTheTable",
                    [](EncodedProgram &p) {
                        fill(&p.ops, {uint32_t(OpRel32)});
                        fill(&p.rel32Rvas, {0u});
                        // Index 1 points past the one-entry rel32 table.
                        fill(&p.rel32Ix, {1u});
                    }},
        FailureCase{"Rel32IndexLeftOver",
                    [](EncodedProgram &p) {
                        // An index with no OpRel32 to consume it is refused as a leftover.
                        fill(&p.rel32Rvas, {0u});
                        fill(&p.rel32Ix, {0u});
                    }},
        FailureCase{"Abs32IndexBeyondTheTable",
                    [](EncodedProgram &p) {
                        fill(&p.ops, {uint32_t(OpAbs32)});
                        // The abs32 table is empty, so even index 0 lies beyond it.
                        fill(&p.abs32Ix, {0u});
                    }},
        FailureCase{"Abs32IndexLeftOver",
                    [](EncodedProgram &p) {
                        fill(&p.abs32Rvas, {0u});
                        fill(&p.abs32Ix, {0u});
                    }},
        FailureCase{"ArmBranchWithoutIndex", [](EncodedProgram &p) { fill(&p.ops, {0x3000u}); }},
        FailureCase{"UnknownOpcode", [](EncodedProgram &p) { fill(&p.ops, {9u}); }},
        FailureCase{"OpcodeAboveTheArmRange",
                    [](EncodedProgram &p) {
                        // 0x6000 is refused even with a valid rel32 index, just as
                        // RebuildArmBranch refuses it.
                        fill(&p.ops, {0x6000u});
                        fill(&p.rel32Rvas, {0u});
                        fill(&p.rel32Ix, {0u});
                    }},
        FailureCase{"SecondPeMarker",
                    [](EncodedProgram &p) { fill(&p.ops, {uint32_t(OpPeRelocs), uint32_t(OpPe64Relocs)}); }},
        FailureCase{"SecondElfMarker",
                    [](EncodedProgram &p) {
                        // The ARM and plain ELF markers count as one kind, so the second is
                        // refused like a second PE marker.
                        fill(&p.ops, {uint32_t(OpElfArmRelocs), uint32_t(OpElfRelocs)});
                    }},
        // Only repeated locations can put more than 4096 into one page; the block would
        // overflow its page, so the table is refused.
        FailureCase{"PePageWithMoreThan4096Locations",
                    [](EncodedProgram &p) {
                        p.ops.Push(OpPeRelocs);
                        fill(&p.abs32Rvas, {0u});
                        // All 4097 references sit at 0x1000 and fall into one page.
                        for (int i = 0; i < 4097; ++i) {
                            p.ops.Push(OpOrigin);
                            p.origins.Push(0x1000);
                            p.ops.Push(OpAbs32);
                            p.abs32Ix.Push(0);
                        }
                    }}),
    [](const testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

TEST(AssembleProgram, PePageWithExactly4096LocationsIsOneBlock)
{
    EncodedProgram p;
    p.ops.Push(OpPeRelocs);
    fill(&p.abs32Rvas, {0u});
    // The 4096 distinct locations 0x1000..0x1FFF fill page 0x1000 exactly, and their overlapping
    // fields are accepted.
    for (uint32_t i = 0; i < 4096; ++i) {
        p.ops.Push(OpOrigin);
        p.origins.Push(0x1000 + i);
        p.ops.Push(OpAbs32);
        p.abs32Ix.Push(0);
    }
    ByteSink out;
    ASSERT_EQ(AssembleProgram(p, vxpatch::kNewestFormat, &out), StatusOk);
    const Bytes bytes = bytesOf(out);
    // One block of 8 + 2 * 4096 bytes (an even count, so no pad) is followed by 4096 four-byte
    // addresses.
    ASSERT_EQ(bytes.size(), 8 + 2 * 4096 + 4 * 4096u);
    // The block size 8 + 8192 = 0x2008 follows page 0x1000 as 08 20 00 00.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8),
              (Bytes{0x00, 0x10, 0, 0, 0x08, 0x20, 0, 0}));
    // The last entry, for 0x1FFF, is 0x3000 | 0xFFF = 0x3FFF, stored as FF 3F.
    EXPECT_EQ(bytes[8 + 2 * 4095], 0xFF);
    EXPECT_EQ(bytes[9 + 2 * 4095], 0x3F);
}

} // namespace
