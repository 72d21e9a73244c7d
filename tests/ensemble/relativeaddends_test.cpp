// Patches that leave the addends of an x86-64 library's relative relocations to the applier,
// which reads them back from the slots they fill. The images are the linker's fixture pair;
// the cases that must not be recomputed are those images bent in one place.
#include "madepatches.h"
#include "patchbuilder.h"

#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/sidedata/frametables.h"
#include "vxpatch/sidedata/relativeaddends.h"

#include <gtest/gtest.h>

using namespace vxtest;
using vxpatch::PatchFormat;

namespace {

constexpr size_t kRelaOffset = 0x260; // .rela.dyn of the fixture's second release
constexpr size_t kEntries = 10;
constexpr auto kAddends = vxpatch::PatchBodyForm::RecomputedAddends;

void PutLE64(Bytes &bytes, size_t at, uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(RelativeAddendsTest, LinkedLibraryRoundTripsWithItsAddendsLeftOut)
{
    const Bytes oldFile = FirstRelease("elf_x64"), newFile = SecondRelease("elf_x64");
    ASSERT_EQ(8u, vxpatch::ReadLE64(&newFile[kRelaOffset + 8])) << "a relative entry first";
    const Made made = MakeWith(oldFile, newFile);
    EXPECT_EQ(1u, RecomputedTableCount(made.patch, kAddends));
    EXPECT_EQ(1u, made.report.recomputedAddendTables);
    EXPECT_EQ(kEntries, made.report.recomputedAddends);
    ExpectAppliesTo(oldFile, made.patch, newFile);
    ExpectRefusedOnDisk(oldFile, made.patch, PatchFormat::One, vxpatch::StatusBadVersion);
    EXPECT_EQ(0u, MakeWith(oldFile, newFile, PatchFormat::One).report.recomputedAddendTables);
}

// Only a table whose every relative entry holds its slot's value is recomputed, and only in
// an x86-64 image; the others are carried as they are, and come out exact.
TEST(RelativeAddendsTest, TablesTheApplierWouldNotWriteStayInThePatch)
{
    const Bytes oldFile = FirstRelease("elf_x64"), newFile = SecondRelease("elf_x64");
    const uint64_t firstSlot = vxpatch::ReadLE64(&newFile[kRelaOffset]);
    Bytes otherValue = newFile; // the addend no longer the slot's value
    PutLE64(otherValue, kRelaOffset + 16, vxpatch::ReadLE64(&newFile[kRelaOffset + 16]) + 1);
    Bytes unmapped = newFile; // a slot that no segment holds in the file
    PutLE64(unmapped, kRelaOffset, 0x7FFF0000);
    Bytes inTable = newFile; // a slot among the relocation entries themselves
    PutLE64(inTable, kRelaOffset, 0x260 + 16);
    const Bytes arm64 = FirstRelease("elf_arm64");
    Bytes arm64Next = arm64;
    arm64Next[arm64Next.size() - 1] ^= 1;
    const struct {
        const char *name;
        Bytes oldFile, newFile;
    } cases[] = {
        {"an addend that is not its slot's value", oldFile, otherValue},
        {"a slot outside the file", oldFile, unmapped},
        {"a slot inside the table", oldFile, inTable},
        {"an arm64 image", arm64, arm64Next},
    };
    ASSERT_NE(0x260u + 16, firstSlot);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = MakeWith(c.oldFile, c.newFile);
        EXPECT_EQ(0u, RecomputedTableCount(made.patch, kAddends));
        ExpectAppliesTo(c.oldFile, made.patch, c.newFile);
    }
}

TEST(RelativeAddendsTest, DamagedLayoutsAreRefusedAndNothingIsWritten)
{
    const Bytes oldFile = FirstRelease("elf_x64"), newFile = SecondRelease("elf_x64");
    const Made made = MakeWith(oldFile, newFile);
    ASSERT_EQ(1u, RecomputedTableCount(made.patch, kAddends));
    const SplitPatch split = SplitAround(made.patch, vxpatch::PatchBodyForm::RecomputedAddends);
    const uint32_t rela = kRelaOffset, entries = kEntries;
    const Bytes oldTable = Varints({1, 0x260, 10, 8});
    const Bytes segments = Varints({1, 0x1F00, 0xF00, 0x168});
    const auto layout = [&](const Bytes &old, const Bytes &tables, const Bytes &mapped) {
        return Concat(Concat(old, tables), mapped);
    };
    const struct {
        const char *name;
        Bytes layout;
        uint32_t status;
    } cases[] = {
        {"table beyond the new file",
         layout(Varints({0}), Varints({1, uint32_t(newFile.size()) - 24, 2, 8}), segments),
         vxpatch::StatusBadBase},
        {"old table beyond the old file", layout(Varints({1, uint32_t(oldFile.size()), 1, 8}), Varints({0}), segments),
         vxpatch::StatusBadBase},
        {"tables overlapping",
         layout(Varints({0}), Varints({2, rela, entries, 8, rela + 24, 1, 8}), segments),
         vxpatch::StatusBadHeader},
        {"a table without entries", layout(Varints({0}), Varints({1, rela, 0, 8}), segments),
         vxpatch::StatusBadHeader},
        {"65 tables", layout(Varints({0}), Varints({65}), segments), vxpatch::StatusBadHeader},
        {"65 segments", layout(oldTable, Varints({0}), Varints({65})), vxpatch::StatusBadHeader},
        {"slots no segment holds", layout(oldTable, Varints({1, rela, entries, 8}), Varints({0})),
         vxpatch::StatusBadCrc},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefusedOnDisk(oldFile, Concat(split.head, Concat(c.layout, split.body)),
                            vxpatch::kNewestFormat, c.status);
    }
    // Prefixes out of their order, or one twice.
    for (uint32_t again : {4u, 5u}) {
        const Bytes twice = Concat(split.head, Concat(split.layout, Concat(Varints({again}), split.layout)));
        EXPECT_EQ(vxpatch::StatusBadHeader, ApplyInMemory(oldFile, twice)) << again;
    }
    ExpectAppliesTo(oldFile, Concat(split.head, Concat(split.layout, split.body)), newFile);
}

} // namespace
