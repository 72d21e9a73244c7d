// The breakdown of a made patch: every byte of the patch is counted once, and the parts fit
// what the maker reports it put there.
#include "patchbuilder.h"

#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/ensemble/make/patchbreakdown.h"
#include "vxpatch/program/encodedprogram.h"

#include <gtest/gtest.h>

using namespace vxtest;
using vxpatch::PatchPart;
using vxpatch::PatchPartBytes;

namespace {

struct Made {
    Bytes patch;
    vxpatch::MakeReport report;
};

Made MakePatch(const Bytes &oldFile, const Bytes &newFile, bool keepElements)
{
    Made made;
    vxpatch::ByteSink sink;
    vxpatch::MakeOptions options;
    options.alwaysUseElements = keepElements;
    EXPECT_EQ(vxpatch::StatusOk,
              vxpatch::MakeEnsemblePatch(oldFile.data(), oldFile.size(), newFile.data(),
                                         newFile.size(), &sink, nullptr, &made.report, options));
    made.patch.assign(sink.Data(), sink.Data() + sink.Size());
    return made;
}

template <typename Select>
size_t RawOf(const vxpatch::PatchBreakdown &breakdown, Select select)
{
    size_t raw = 0;
    for (const PatchPartBytes &part : breakdown.parts)
        raw += select(part) ? part.raw : 0;
    return raw;
}

bool IsProgramTable(const PatchPartBytes &part)
{
    return part.part == PatchPart::ProgramMatched || part.part == PatchPart::ProgramExtra;
}

Bytes Executable(const std::string &name)
{
    return ReadFile(FixturePath("executables/" + name));
}

Bytes SecondRelease(const std::string &name)
{
    return ReadFile(FixturePath("../ensemble/fixtures/" + name));
}

TEST(PatchBreakdownTest, CountsEveryByteOnceWhereTheMakerPutIt)
{
    const Bytes text = ToBytes("no executable here, only words that change a little");
    const struct {
        const char *name;
        Bytes oldFile, newFile;
        bool keepElements;
        size_t kept;
    } cases[] = {
        {"one element", Executable("elf_x64"), SecondRelease("elf_x64"), true, 1},
        {"two elements of a universal file", SecondRelease("universal_first"),
         SecondRelease("universal"), true, 2},
        {"elements smaller left out", Executable("elf_x64"), SecondRelease("elf_x64"), false, 0},
        {"no executable", text, ToBytes("no executable here, only words that changed"), false, 0},
        {"identical files", Executable("pe_x64.exe"), Executable("pe_x64.exe"), true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = MakePatch(c.oldFile, c.newFile, c.keepElements);
        ASSERT_EQ(c.kept, made.report.elements);
        vxpatch::PatchBreakdown breakdown;
        ASSERT_EQ(vxpatch::StatusOk, vxpatch::BreakDownPatch(made.patch.data(), made.patch.size(),
                                                             made.report, &breakdown));
        EXPECT_EQ(made.patch.size(), breakdown.size);
        size_t compressed = 0;
        for (const PatchPartBytes &part : breakdown.parts)
            compressed += part.compressed;
        EXPECT_EQ(made.patch.size(), compressed);

        // Each kept element's program bytes are exactly the streams the maker stored for it.
        size_t element = 0;
        for (const vxpatch::ElementRecord &record : made.report.records) {
            if (record.outcome != vxpatch::ElementOutcome::Kept)
                continue;
            for (size_t table = 0; table < vxpatch::kMaxStreams; ++table) {
                EXPECT_EQ(record.programStreams[table],
                          RawOf(breakdown, [&](const PatchPartBytes &part) {
                              return IsProgramTable(part) && part.element == element
                                     && part.table == table;
                          }))
                    << "element " << element << " table " << table;
            }
            ++element;
        }
        EXPECT_EQ(0u, RawOf(breakdown, [&](const PatchPartBytes &part) {
                      return part.element != vxpatch::kNoElement && part.element >= element;
                  }));
        // Every triple that makes program bytes is an element's.
        EXPECT_EQ(element != 0, RawOf(breakdown, [](const PatchPartBytes &part) {
                      return part.part == PatchPart::ProgramControl;
                  }) != 0);
        // What did not change is all matched.
        if (c.oldFile == c.newFile) {
            EXPECT_EQ(0u, RawOf(breakdown, [](const PatchPartBytes &part) {
                          return part.part == PatchPart::ProgramExtra
                                 || part.part == PatchPart::FinalExtra;
                      }));
        }

        // The final diff makes the whole new file, the re-assembled ranges from their programs.
        size_t reformed = 0;
        for (const vxpatch::ReformedRange &range : made.report.reformed)
            reformed += range.length;
        EXPECT_EQ(reformed, RawOf(breakdown, [](const PatchPartBytes &part) {
                      return part.part == PatchPart::FinalReformed;
                  }));
        EXPECT_EQ(c.newFile.size(), RawOf(breakdown, [](const PatchPartBytes &part) {
                      return part.part == PatchPart::FinalReformed
                             || part.part == PatchPart::FinalMatched
                             || part.part == PatchPart::FinalExtra;
                  }));
    }
}

TEST(PatchBreakdownTest, RefusesAPatchItsReportDoesNotDescribe)
{
    const Made withElement = MakePatch(Executable("elf_x64"), SecondRelease("elf_x64"), true);
    const Made without = MakePatch(Executable("elf_x64"), SecondRelease("elf_x64"), false);
    ASSERT_EQ(1u, withElement.report.elements);
    ASSERT_EQ(0u, without.report.elements);
    Bytes truncated = withElement.patch;
    truncated.pop_back();
    Bytes trailing = withElement.patch;
    trailing.push_back(0);
    const Bytes notAPatch = ToBytes("not a patch at all");
    const struct {
        const char *name;
        const Bytes &patch;
        const vxpatch::MakeReport &report;
    } cases[] = {
        {"report of another form", without.patch, withElement.report},
        {"patch of another form", withElement.patch, without.report},
        {"truncated", truncated, withElement.report},
        {"bytes after the body", trailing, withElement.report},
        {"not a patch", notAPatch, withElement.report},
    };
    for (const auto &c : cases) {
        vxpatch::PatchBreakdown breakdown;
        EXPECT_EQ(vxpatch::StatusBadHeader,
                  vxpatch::BreakDownPatch(c.patch.data(), c.patch.size(), c.report, &breakdown))
            << c.name;
    }
}

} // namespace
