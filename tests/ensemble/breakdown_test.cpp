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

// Bundles a patch with the report its maker filled. BreakDownPatch reads the two together, and the
// refusal test pairs patches and reports from different makes.
struct Made {
    Bytes patch;
    vxpatch::MakeReport report;
};

// Format 1 unless told: its forms all carry the final diff whose parts these tests follow.
Made MakePatch(const Bytes &oldFile, const Bytes &newFile, bool keepElements,
               vxpatch::PatchFormat format = vxpatch::PatchFormat::One)
{
    // The maker returns a status, so EXPECT is used here: gtest's ASSERT macros can only be used
    // in functions that return void. A failed make still returns whatever bytes the sink holds,
    // and the caller's checks then fail on those bytes.
    Made made;
    vxpatch::ByteSink sink;
    vxpatch::MakeOptions options;
    // When this is false the maker may leave out elements, as the "elements smaller left out" case
    // shows by expecting none kept.
    options.alwaysUseElements = keepElements;
    options.format = format;
    EXPECT_EQ(vxpatch::StatusOk,
              vxpatch::MakeEnsemblePatch(oldFile.data(), oldFile.size(), newFile.data(),
                                         newFile.size(), &sink, nullptr, &made.report, options));
    made.patch.assign(sink.Data(), sink.Data() + sink.Size());
    return made;
}

// Sums the uncompressed size of every part the predicate accepts, so tests can compare breakdown
// totals with byte counts the report gives. A predicate that matches nothing yields 0.
template <typename Select>
size_t RawOf(const vxpatch::PatchBreakdown &breakdown, Select select)
{
    size_t raw = 0;
    for (const PatchPartBytes &part : breakdown.parts)
        raw += select(part) ? part.raw : 0;
    return raw;
}

// Only matched and extra bytes belong to a program table. ProgramControl is left out, so per-table
// sums can be set against the report's programStreams.
bool IsProgramTable(const PatchPartBytes &part)
{
    return part.part == PatchPart::ProgramMatched || part.part == PatchPart::ProgramExtra;
}

Bytes Executable(const std::string &name)
{
    return ReadFile(FixturePath("executables/" + name));
}

// The newer release of a fixture, found through a path that climbs out of the executables
// fixtures.
Bytes SecondRelease(const std::string &name)
{
    return ReadFile(FixturePath("../ensemble/fixtures/" + name));
}

// An executable followed by a megabyte of noise: unchanged, its final diff is long runs of
// zeros, which the maker codes in a block of their own.
Bytes LargeFile()
{
    // Exactly 1 << 20 = 1048576 bytes.
    Bytes noise(size_t{1} << 20);
    // A fixed seed and a linear congruential step keep the noise the same on every run. The
    // uint32_t wraps mod 2^32, and the byte is bits 16 to 23: from 7 the state becomes 3429651764,
    // which shifts to 52332, whose low byte is 108.
    uint32_t state = 7;
    for (uint8_t &byte : noise)
        byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
    // The executable comes first so that an element can be found at the start when elements are
    // kept.
    return Concat(Executable("elf_x64"), noise);
}

TEST(PatchBreakdownTest, CountsEveryByteOnceWhereTheMakerPutIt)
{
    const Bytes text = ToBytes("no executable here, only words that change a little");
    const Bytes large = LargeFile();
    // `kept` is the element count the report must show. Cases with 0 either refuse elements or
    // have none to find.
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
        {"a large unchanged file", large, large, false, 0},
        {"a large unchanged file with its element", large, large, true, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = MakePatch(c.oldFile, c.newFile, c.keepElements);
        // ASSERT leaves the whole test body, so a wrong element count skips the remaining cases
        // instead of indexing elements that are not there.
        ASSERT_EQ(c.kept, made.report.elements);
        vxpatch::PatchBreakdown breakdown;
        ASSERT_EQ(vxpatch::StatusOk, vxpatch::BreakDownPatch(made.patch.data(), made.patch.size(),
                                                             made.report, &breakdown));
        // The breakdown must cover the patch exactly: its size matches, and its compressed parts
        // add up to the same total, so no byte is counted twice or missed.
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
            // Every table up to kMaxStreams is checked, so a table with no parts in the breakdown
            // must show 0 in programStreams.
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
        // After the loop, `element` is the count of kept elements. No part may carry a higher
        // index; parts tagged kNoElement belong to no element and are excluded.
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
        // Each reformed range adds its length. With two ranges of 100 and 40, the FinalReformed
        // parts must total 140.
        for (const vxpatch::ReformedRange &range : made.report.reformed)
            reformed += range.length;
        EXPECT_EQ(reformed, RawOf(breakdown, [](const PatchPartBytes &part) {
                      return part.part == PatchPart::FinalReformed;
                  }));
        // The three final-diff parts together make every byte of the new file once: 0 for an empty
        // file, the whole executable plus 1048576 for the large case.
        EXPECT_EQ(c.newFile.size(), RawOf(breakdown, [](const PatchPartBytes &part) {
                      return part.part == PatchPart::FinalReformed
                             || part.part == PatchPart::FinalMatched
                             || part.part == PatchPart::FinalExtra;
                  }));
    }
}

TEST(PatchBreakdownTest, RefusesAPatchItsReportDoesNotDescribe)
{
    // The same pair is made twice so the patches differ only in whether an element is kept, giving
    // two forms to cross.
    const Made withElement = MakePatch(Executable("elf_x64"), SecondRelease("elf_x64"), true);
    const Made without = MakePatch(Executable("elf_x64"), SecondRelease("elf_x64"), false);
    ASSERT_EQ(1u, withElement.report.elements);
    ASSERT_EQ(0u, without.report.elements);
    // One byte short and one zero byte extra; both must be refused as a bad header rather than
    // read partway.
    Bytes truncated = withElement.patch;
    truncated.pop_back();
    Bytes trailing = withElement.patch;
    trailing.push_back(0);
    const Bytes notAPatch = ToBytes("not a patch at all");
    // Identical files in format 2 are expected to come out in the whole-file Copies form. The
    // ASSERT makes sure that form really is under test.
    const Made copies = MakePatch(Executable("elf_x64"), Executable("elf_x64"), false,
                                  vxpatch::PatchFormat::Two);
    ASSERT_EQ(vxpatch::PatchForm::Copies, copies.report.form);
    const struct {
        const char *name;
        // The cases hold references, which stay valid because each patch and report is a local
        // that outlives the loop.
        const Bytes &patch;
        const vxpatch::MakeReport &report;
    } cases[] = {
        {"report of another form", without.patch, withElement.report},
        {"patch of another form", withElement.patch, without.report},
        {"whole-file form with an elements report", copies.patch, without.report},
        {"elements patch with a whole-file report", without.patch, copies.report},
        {"truncated", truncated, withElement.report},
        {"bytes after the body", trailing, withElement.report},
        {"not a patch", notAPatch, withElement.report},
    };
    for (const auto &c : cases) {
        vxpatch::PatchBreakdown breakdown;
        // Every mismatch, including truncation and trailing bytes, must give StatusBadHeader
        // specifically, not some other failure.
        EXPECT_EQ(vxpatch::StatusBadHeader,
                  vxpatch::BreakDownPatch(c.patch.data(), c.patch.size(), c.report, &breakdown))
            << c.name;
    }
}

// A whole-file form is one part after the header, whichever form it is.
TEST(PatchBreakdownTest, WholeFileFormIsOnePart)
{
    // Builds at least 4096 bytes from 12-byte slices of the old file, at offsets (i * 131) mod
    // (size - 12) with i stepping by 37. The modulus keeps every slice inside the file. It takes
    // 342 slices (4104 bytes), and this scrambled result is expected to give the Rewrite form.
    Bytes pieces;
    const Bytes old = Executable("elf_x64");
    for (size_t i = 0; pieces.size() < 4096; i += 37)
        pieces.insert(pieces.end(), old.begin() + (i * 131) % (old.size() - 12),
                      old.begin() + (i * 131) % (old.size() - 12) + 12);
    Bytes oneByteOff = old;
    // Flipping one bit leaves the file almost the same, which is expected to give the Copies form.
    oneByteOff[1000] ^= 1;
    const struct {
        const char *name;
        Bytes newFile;
        vxpatch::PatchForm form;
    } cases[] = {
        {"copies", oneByteOff, vxpatch::PatchForm::Copies},
        {"rewrite", pieces, vxpatch::PatchForm::Rewrite},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = MakePatch(old, c.newFile, false, vxpatch::PatchFormat::Two);
        ASSERT_EQ(c.form, made.report.form);
        vxpatch::PatchBreakdown breakdown;
        ASSERT_EQ(vxpatch::StatusOk, vxpatch::BreakDownPatch(made.patch.data(), made.patch.size(),
                                                             made.report, &breakdown));
        // A whole-file form has exactly a header and one body part, and their compressed sizes add
        // up to the whole patch.
        ASSERT_EQ(2u, breakdown.parts.Size());
        EXPECT_EQ(PatchPart::Header, breakdown.parts[0].part);
        EXPECT_EQ(PatchPart::WholeFileForm, breakdown.parts[1].part);
        EXPECT_EQ(made.patch.size(), breakdown.parts[0].compressed + breakdown.parts[1].compressed);
    }
}

} // namespace
