// Label bookkeeping: the map's lookups and order, numbering, the patch maker's index
// filling, and the trimming of rare ARM branch targets.
#include "programtestsupport.h"

#include "vxpatch/program/encodeprogram.h"
#include "vxpatch/program/labelindexes.h"
#include "vxpatch/program/targetlabels.h"
#include "vxpatch/program/trimlabels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace vxpatch;
using vxtest::toVector;

namespace {

// Collects each label's RVA in the order the map iterates. The tests compare the result with a
// sorted list, so it checks that iteration runs in ascending address order.
std::vector<uint32_t> rvasInOrder(const LabelMap &labels)
{
    std::vector<uint32_t> rvas;
    for (const Label *label : labels)
        rvas.push_back(label->rva);
    return rvas;
}

// Collects indexes in the map's iteration order, so each expected vector lists indexes by
// ascending label address.
std::vector<int32_t> indexesInOrder(const LabelMap &labels)
{
    std::vector<int32_t> indexes;
    for (const Label *label : labels)
        indexes.push_back(label->index);
    return indexes;
}

TEST(LabelMap, ManyLabelsKeepTheirAddressesAndComeOutInOrder)
{
    // The fixed seed makes the 50000 addresses repeatable. The mask keeps only 16-aligned values,
    // and addresses may repeat, which is why the list is sorted and deduplicated before the size
    // check.
    std::mt19937 random(7);
    std::vector<uint32_t> rvas;
    for (int i = 0; i < 50000; ++i)
        rvas.push_back(random() & 0xFFFFFFF0); // aligned, as branch targets are
    LabelMap labels;
    std::vector<Label *> made;
    for (uint32_t rva : rvas)
        made.push_back(labels.FindOrAdd(rva));
    // Every address, repeated ones included, must find the very label FindOrAdd returned for it.
    // So a second FindOrAdd of an address must hand back the existing label, not make another.
    for (size_t i = 0; i < rvas.size(); ++i) {
        ASSERT_EQ(labels.Find(rvas[i]), made[i]);
        ASSERT_EQ(made[i]->rva, rvas[i]);
    }
    std::sort(rvas.begin(), rvas.end());
    rvas.erase(std::unique(rvas.begin(), rvas.end()), rvas.end());
    EXPECT_EQ(labels.Size(), rvas.size());
    EXPECT_EQ(rvasInOrder(labels), rvas);
    // 1 is not 16-aligned, so no label was made for it.
    EXPECT_EQ(labels.Find(1), nullptr);
}

TEST(LabelMap, RemovedLabelsStayValidButAreNotFound)
{
    LabelMap labels;
    Label *kept = labels.FindOrAdd(0x30);
    Label *removed = labels.FindOrAdd(0x10);
    removed->count = 3;
    // Only the label at 0x10 has count 3, so only it is removed. The pointer to it is still read
    // afterwards, so removal must not free the label.
    labels.RemoveIf([](const Label &label) { return label.count == 3; });
    EXPECT_EQ(labels.Find(0x10), nullptr);
    EXPECT_EQ(labels.Find(0x30), kept);
    EXPECT_EQ(removed->rva, 0x10u);
    EXPECT_EQ(rvasInOrder(labels), std::vector<uint32_t>{0x30});
    EXPECT_NE(labels.FindOrAdd(0x10), removed) << "a new lookup makes a new label";
}

// Removed labels leave marks in the lookup table; labels placed behind a mark must still be
// found, a removed address must not, and growing the table drops the marks.
TEST(LabelMap, LookupsStayExactThroughRemovalsAndLaterGrowth)
{
    LabelMap labels;
    std::vector<Label *> made;
    for (uint32_t i = 0; i < 20000; ++i)
        made.push_back(labels.FindOrAdd(i * 16));
    // Removes each label whose i is a multiple of 3: i = 0, 3, ..., 19998, which is 6667 labels
    // out of 20000.
    labels.RemoveIf([](const Label &label) { return (label.rva / 16) % 3 == 0; });
    for (uint32_t i = 0; i < 20000; ++i) {
        const bool removed = i % 3 == 0;
        ASSERT_EQ(labels.Find(i * 16), removed ? nullptr : made[i]) << i;
    }
    // Enough new labels to fill the table past its marks several times over.
    for (uint32_t i = 0; i < 60000; ++i)
        ASSERT_NE(labels.FindOrAdd(0x10000000 + i * 4), nullptr);
    // Counts the old labels still found after growth. It must equal the survivors of the removal,
    // so no removed address comes back.
    size_t found = 0;
    for (uint32_t i = 0; i < 20000; ++i) {
        if (i % 3 != 0) {
            ASSERT_EQ(labels.Find(i * 16), made[i]) << i;
        }
        found += labels.Find(i * 16) != nullptr;
    }
    // 20000 - 6667 = 13333 survivors.
    EXPECT_EQ(found, 20000u - 6667u);
    // The 60000 added addresses start at 0x10000000, above the highest old address 19999 * 16, so
    // none collides with an old label and each adds one to the size.
    EXPECT_EQ(labels.Size(), found + 60000);
    EXPECT_EQ(labels.Find(0x10000000 + 59999 * 4)->rva, 0x10000000u + 59999 * 4);
}

// Labels made from the targets a reader found up front must be the labels that looking each
// target up would have made: one per address, in address order, each reference numbering
// the label of its own target; and the map must go on answering lookups and additions.
TEST(LabelTargets, EachTargetNumbersTheLabelOfItsAddress)
{
    // Covers the empty list, a single target, unordered repeats, the extreme addresses 0 and
    // 0xFFFFFFFF, and a single address given three times.
    const std::vector<std::vector<uint32_t>> cases = {
        {},
        {0x40},
        {0x300, 0x100, 0x300, 0x200, 0x100},
        {0xFFFFFFFF, 0, 0x80000000, 0xFFFFFFFF},
        {0x1000, 0x1000, 0x1000},
    };
    std::mt19937 random(11);
    std::vector<uint32_t> many, manyClose;
    for (int i = 0; i < 100000; ++i)
        many.push_back(random() % 3 ? 0x400000 + (random() & 0xFFFFE) : random());
    // Targets within an image's span, as a reader finds them: numbered without a sort.
    for (int i = 0; i < 100000; ++i)
        manyClose.push_back(0x400000 + (random() & 0xFFFFF));
    std::vector<std::vector<uint32_t>> all = cases;
    all.push_back(many);
    all.push_back(manyClose);
    for (const std::vector<uint32_t> &given : all) {
        GrowableArray<uint32_t> targets;
        ASSERT_TRUE(targets.Append(given.data(), given.size()));
        LabelMap labels;
        // LabelTargets rewrites each entry of targets in place into a number for Numbered. After
        // the call, Numbered(targets[i]) must be the label at given[i], and Find must agree with
        // it.
        ASSERT_TRUE(LabelTargets(&targets, &labels));
        std::vector<uint32_t> distinct = given;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        EXPECT_EQ(rvasInOrder(labels), distinct);
        for (size_t i = 0; i < given.size(); ++i) {
            ASSERT_EQ(labels.Numbered(targets[i])->rva, given[i]) << i;
            ASSERT_EQ(labels.Find(given[i]), labels.Numbered(targets[i])) << i;
        }
        EXPECT_EQ(labels.Find(0x7FFFFFFF), nullptr);
    }
}

TEST(LabelMap, FilledInOrderItTakesRemovalsAndNewLabelsLikeAnyMap)
{
    const std::vector<uint32_t> rvas = {0x10, 0x20, 0x30, 0x40, 0x50};
    LabelMap labels;
    // FillInOrder accepts an ascending list into an empty map. Numbered(n) then yields the n-th
    // filled label, so Numbered(1) is the label at 0x20.
    ASSERT_TRUE(labels.FillInOrder(rvas.data(), rvas.size()));
    EXPECT_FALSE(labels.FillInOrder(rvas.data(), rvas.size())) << "only an empty map is filled";
    Label *removed = labels.Numbered(1);
    removed->count = 7;
    labels.RemoveIf([](const Label &label) { return label.count == 7; });
    EXPECT_EQ(labels.Find(0x20), nullptr);
    // Numbered(2) is still the label at 0x30 after 0x20 was removed. Numbering from the fill is
    // therefore not shifted by removals.
    EXPECT_EQ(labels.FindOrAdd(0x30), labels.Numbered(2)) << "an existing label is found again";
    Label *added = labels.FindOrAdd(0x20);
    EXPECT_NE(added, removed) << "a removed address gets a new label";
    EXPECT_EQ(labels.FindOrAdd(0x05)->rva, 0x05u);
    EXPECT_EQ(rvasInOrder(labels), (std::vector<uint32_t>{0x05, 0x10, 0x20, 0x30, 0x40, 0x50}));
    // Adding 0x05 below every other label does not shift Numbered either: Numbered(4) stays at
    // 0x50.
    EXPECT_EQ(labels.Find(0x50), labels.Numbered(4));

    const std::vector<uint32_t> descending = {0x20, 0x10};
    LabelMap refused;
    // Descending input is refused, and the map is left empty but usable.
    EXPECT_FALSE(refused.FillInOrder(descending.data(), descending.size()));
    EXPECT_EQ(refused.Size(), 0u);
    EXPECT_EQ(refused.FindOrAdd(0x10)->rva, 0x10u) << "a refused fill leaves a usable map";
}

TEST(NumberLabelsInOrder, NumbersEachMapFromZeroInAddressOrder)
{
    // Labels are added out of address order and numbered per map. In the Rel32 map, 0x100, 0x200
    // and 0x300 get 0, 1 and 2; in the Abs32 map, 0x10 and 0x20 get 0 and 1.
    ParsedProgram program(EXE_ELF_32_X86);
    for (uint32_t rva : {0x300u, 0x100u, 0x200u})
        program.Rel32LabelAt(rva);
    for (uint32_t rva : {0x20u, 0x10u})
        program.Abs32LabelAt(rva);
    NumberLabelsInOrder(&program);
    EXPECT_EQ(indexesInOrder(program.Rel32Labels()), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(indexesInOrder(program.Abs32Labels()), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(program.Rel32Labels().Find(0x100)->index, 0);
}

TEST(NumberLabelsInOrder, RenumbersLabelsThatAlreadyHaveAnIndex)
{
    ParsedProgram program(EXE_ELF_32_X86);
    // The preset index 9 is overwritten, not kept.
    program.Rel32LabelAt(0x100)->index = 9;
    program.Rel32LabelAt(0x200);
    NumberLabelsInOrder(&program);
    EXPECT_EQ(indexesInOrder(program.Rel32Labels()), (std::vector<int32_t>{0, 1}));
}

struct FillCase {
    const char *name;
    // Label i lies at RVA 0x10 * (i + 1).
    std::vector<int32_t> before; // indexes of labels at RVAs 0x10, 0x20, ... (-1: none)
    std::vector<int32_t> after;
};

class FillsLabelIndexes : public testing::TestWithParam<FillCase> {};

TEST_P(FillsLabelIndexes, AsTheMakerExpects)
{
    LabelMap labels;
    const std::vector<int32_t> &before = GetParam().before;
    for (size_t i = 0; i < before.size(); ++i)
        labels.FindOrAdd(static_cast<uint32_t>(0x10 * (i + 1)))->index = before[i];
    // FillLabelIndexes gives each unindexed label an index and leaves held indexes as they are.
    ASSERT_TRUE(FillLabelIndexes(&labels));
    EXPECT_EQ(indexesInOrder(labels), GetParam().after);
}

// For example, {0, -1, -1, 5} becomes {0, 1, 2, 5}, each gap taking one more than the index below
// it. In {0, -1, 3, 1} the gap takes 2, one less than the 3 above it. In {0, -1, 1} both
// neighbours' choices, 1 and 0, are taken, so the gap gets the lowest free index, 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillsLabelIndexes,
    testing::Values(FillCase{"NothingAssigned", {-1, -1, -1}, {0, 1, 2}},
                    FillCase{"ForwardFromTheLowerNeighbour", {0, -1, -1, 5}, {0, 1, 2, 5}},
                    FillCase{"BackwardFromTheUpperNeighbour", {0, -1, 3, 1}, {0, 2, 3, 1}},
                    FillCase{"InfillWithTheLowestFreeIndex", {0, -1, 1}, {0, 2, 1}},
                    FillCase{"InfillKeepsGoingUpward", {1, -1, 0, -1, 2}, {1, 3, 0, 4, 2}},
                    FillCase{"HeldIndexBeyondTheMapSize", {-1, 7}, {0, 7}},
                    FillCase{"EmptyMap", {}, {}}),
    [](const testing::TestParamInfo<FillCase> &info) { return info.param.name; });

TEST(ClearLabelIndexes, LeavesEveryLabelWithoutIndex)
{
    ParsedProgram program(EXE_ELF_32_X86);
    program.Rel32LabelAt(0x10);
    program.Rel32LabelAt(0x20);
    NumberLabelsInOrder(&program);
    ClearLabelIndexes(&program.Rel32Labels());
    // Cleared labels hold -1, the same value FillCase uses for "no index".
    EXPECT_EQ(indexesInOrder(program.Rel32Labels()), (std::vector<int32_t>{-1, -1}));
}

// An ARM program with two branch targets: one reached by `rare` branches, one by `common`.
struct ArmProgram {
    // The same four bytes are passed for every branch. Only the byte count matters for the copy
    // count checked later.
    uint8_t branch[4] = {0x00, 0xF0, 0x00, 0xF8};
    ParsedProgram program{EXE_ELF_32_ARM};

    // The `rare` branches all target 0x100 and the `common` ones 0x200. `size` is the byte count
    // given with each branch.
    ArmProgram(int rare, int common, uint16_t size = 4)
    {
        program.EmitOrigin(0);
        for (int i = 0; i < rare; ++i)
            program.EmitRel32Arm(0x44F7, program.Rel32LabelAt(0x100), branch, size);
        for (int i = 0; i < common; ++i)
            program.EmitRel32Arm(0x44F7, program.Rel32LabelAt(0x200), branch, size);
    }
};

TEST(TrimLabels, ArmTargetsReachedFiveTimesBecomeBytesAndSixTimesStay)
{
    ArmProgram arm(5, 6);
    // With 5 branches to 0x100 and 6 to 0x200, trimming drops the label at 0x100 and keeps 0x200.
    ASSERT_TRUE(TrimLabels(&arm.program));
    EXPECT_EQ(rvasInOrder(arm.program.Rel32Labels()), std::vector<uint32_t>{0x200});
    NumberLabelsInOrder(&arm.program);
    EncodedProgram encoded;
    ASSERT_EQ(EncodeProgram(arm.program, &encoded), StatusOk);
    // The five trimmed branches become one copy of 5 * 4 = 20 bytes. The six kept branches stay as
    // ops naming the label at 0x200, the only Rel32 address encoded.
    std::vector<uint32_t> ops = {OpOrigin, OpCopy};
    ops.insert(ops.end(), 6, 0x44F7);
    EXPECT_EQ(toVector(encoded.ops), ops);
    EXPECT_EQ(toVector(encoded.copyCounts), std::vector<uint32_t>{20});
    EXPECT_EQ(toVector(encoded.rel32Rvas), std::vector<uint32_t>{0x200});
}

TEST(TrimLabels, LeavesOtherProgramsAlone)
{
    // For these non-ARM types, even a target reached once keeps its label, and its reference stays
    // an InsnRel32 instruction.
    for (ExecutableType type : {EXE_WIN_32_X86, EXE_ELF_32_X86, EXE_ELF_64_X64, EXE_MACHO_X64}) {
        ParsedProgram program(type);
        program.EmitRel32(program.Rel32LabelAt(0x100));
        ASSERT_TRUE(TrimLabels(&program));
        EXPECT_EQ(program.Rel32Labels().Size(), 1u);
        EXPECT_EQ(program.Instructions()[0].kind, InsnRel32);
    }
}

TEST(TrimLabels, FailsForABranchWithoutBytes)
{
    // Size 0 gives the one branch no bytes to turn into a copy, so trimming fails.
    ArmProgram arm(1, 0, 0);
    EXPECT_FALSE(TrimLabels(&arm.program));
}

} // namespace
