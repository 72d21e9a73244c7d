// Reading an ARM image for a program that is trimmed at once leaves the branches trimming
// would drop as bytes from the start. The program must encode exactly as the one read whole
// and trimmed afterwards, or patches made one way would not apply the other; and where the
// walk may give a branch another target than the scan did, reading must not take the short cut.
#include "imagebuilder.h"

#include "vxpatch/disassemblers/detection.h"
#include "vxpatch/program/encodeprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/trimlabels.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace vxtest;
using namespace vxpatch;

constexpr uint32_t kCodeOffset = 0x400;
constexpr uint32_t kCodeSize = 0x200;
constexpr uint32_t kCodeRva = 0x1000 + kCodeOffset;
constexpr uint32_t kRelocationOffset = 0x700;

struct TrimmedReadingCase {
    const char *name;
    std::vector<int> branchesPerTarget;
    uint64_t segmentOffset; // other than 0, the program headers move the code
    bool overlappingSection; // a second section over the second half of the code
    bool shortCut;          // whether the trimmed reading should leave instructions out
    bool absoluteOverFirst; // a relative relocation over the first two branches, which the
                            // walk then never meets: their target takes no table entry
};

const TrimmedReadingCase kCases[] = {
    {"RareAndCommonTargets", {5, 6}, 0, false, true, false},
    {"OnlyRareTargets", {1, 2, 3}, 0, false, true, false},
    {"OnlyCommonTargets", {6, 7}, 0, false, false, false},
    {"HeadersDisagree", {5, 6, 1}, 0x10, false, false, false},
    {"SectionsShareBytes", {5, 6, 1}, 0, true, false, false},
    {"RareTargetNeverMet", {2, 6, 1}, 0, false, true, true},
    {"CommonTargetMetTooRarely", {7, 1}, 0, false, true, true},
};

// Thumb unconditional branches, all targets' in turn, then room for the targets.
Bytes BuildImage(const TrimmedReadingCase &c)
{
    ElfImage e;
    e.machine = 40;
    e.segments = {{1, c.segmentOffset, 0x1000, 0x1000 - c.segmentOffset, 0x1000 - c.segmentOffset}};
    e.sections = {{1, kCodeRva, kCodeOffset, kCodeSize, 0}};
    if (c.overlappingSection)
        e.sections.push_back({1, kCodeRva, kCodeOffset, kCodeSize, 0});
    if (c.absoluteOverFirst)
        e.sections.push_back({9, 0x1000 + kRelocationOffset, kRelocationOffset, 8, 8});
    Bytes image = BuildElf(e);
    if (c.absoluteOverFirst) {
        PutLE32(image, kRelocationOffset, kCodeRva);
        PutLE32(image, kRelocationOffset + 4, 23); // R_ARM_RELATIVE
    }
    uint32_t at = kCodeRva;
    for (size_t t = 0; t < c.branchesPerTarget.size(); ++t) {
        const uint32_t target = kCodeRva + 0x100 + 0x10 * static_cast<uint32_t>(t);
        for (int i = 0; i < c.branchesPerTarget[t]; ++i, at += 2) {
            const uint32_t imm = ((target - at - 4) / 2) & 0x7FF;
            PutLE16(image, at - 0x1000, static_cast<uint16_t>(0xE000 | imm));
        }
    }
    return image;
}

void ExpectSameTables(const EncodedProgram &a, const EncodedProgram &b)
{
    const auto same = [](const auto &x, const auto &y) {
        return std::vector<uint64_t>(x.begin(), x.end()) == std::vector<uint64_t>(y.begin(), y.end());
    };
    EXPECT_TRUE(same(a.ops, b.ops));
    EXPECT_TRUE(same(a.origins, b.origins));
    EXPECT_TRUE(same(a.copyCounts, b.copyCounts));
    EXPECT_TRUE(same(a.copyBytes, b.copyBytes));
    EXPECT_TRUE(same(a.rel32Rvas, b.rel32Rvas));
    EXPECT_TRUE(same(a.rel32Ix, b.rel32Ix));
    EXPECT_TRUE(same(a.abs32Rvas, b.abs32Rvas));
    EXPECT_TRUE(same(a.abs32Ix, b.abs32Ix));
}

TEST(ArmTrimmedReading, EncodesAsTheProgramTrimmedAfterReading)
{
    for (const TrimmedReadingCase &c : kCases) {
        SCOPED_TRACE(c.name);
        const Bytes image = BuildImage(c);
        std::unique_ptr<ParsedProgram> whole, trimmed;
        ASSERT_EQ(DisassembleElement(image.data(), image.size(), kNewestFormat, EXE_UNKNOWN, &whole),
                  StatusOk);
        ASSERT_EQ(whole->Kind(), EXE_ELF_32_ARM);
        ASSERT_TRUE(TrimLabels(whole.get()));
        ASSERT_EQ(DisassembleTrimmedElement(image.data(), image.size(), kNewestFormat, EXE_UNKNOWN,
                                            &trimmed),
                  StatusOk);
        EncodedProgram fromWhole, fromTrimmed;
        ASSERT_EQ(EncodeProgram(*whole, &fromWhole), StatusOk);
        ASSERT_EQ(EncodeProgram(*trimmed, &fromTrimmed), StatusOk);
        ExpectSameTables(fromWhole, fromTrimmed);
        if (c.shortCut)
            EXPECT_LT(trimmed->Instructions().Size(), whole->Instructions().Size());
        else
            EXPECT_EQ(trimmed->Instructions().Size(), whole->Instructions().Size());
    }
}

} // namespace
