#include "patchbuilder.h"
#include "disassemblers/imagebuilder.h"

#include "vxpatch/disassemblers/detection.h"
#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/ensemble/make/ensembleelements.h"
#include "vxpatch/ensemble/make/ensemblemaker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

using namespace vxtest;

namespace {

const char *const kFixtures[] = {"elf_x64", "elf_x86", "elf_arm", "pe_x86.exe",
                                 "pe_x64.exe", "macho_x64", "macho_x86"};

Bytes Fixture(const std::string &name)
{
    return ReadFile(FixturePath("executables/" + name));
}

bool Recognized(const Bytes &bytes)
{
    vxpatch::ExecutableType type;
    size_t length = 0;
    return vxpatch::IdentifyExecutable(bytes.data(), bytes.size(), vxpatch::kNewestFormat, &type, &length)
           == vxpatch::StatusOk;
}

// What a rebuild does to a file: a few bytes changed in the middle, some added at the end.
Bytes Rebuilt(Bytes bytes)
{
    for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 3 && i < bytes.size(); ++i)
        bytes[i] ^= 0x5A;
    const Bytes tail = ToBytes("appended by the new build");
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// Elements are kept even where they do not pay, so that small fixtures exercise them.
Bytes Make(const Bytes &oldFile, const Bytes &newFile, vxpatch::MakeReport *report,
           vxpatch::PatchFormat format = vxpatch::kNewestFormat)
{
    vxpatch::ByteSink sink;
    vxpatch::MakeOptions options;
    options.alwaysUseElements = true;
    options.format = format;
    EXPECT_EQ(vxpatch::StatusOk,
              vxpatch::MakeEnsemblePatch(oldFile.data(), oldFile.size(), newFile.data(),
                                         newFile.size(), &sink, nullptr, report, options));
    return Bytes(sink.Data(), sink.Data() + sink.Size());
}

void ExpectRoundTrip(const Bytes &oldFile, const Bytes &newFile, vxpatch::MakeReport *report,
                     vxpatch::PatchFormat format = vxpatch::kNewestFormat)
{
    const Bytes patch = Make(oldFile, newFile, report, format);
    Bytes result;
    ASSERT_EQ(vxpatch::StatusOk, ApplyInMemory(oldFile, patch, &result));
    EXPECT_TRUE(result == newFile);
}

TEST(EnsembleMakeTest, FilesWithoutElementsRoundTripThroughTheFinalDiff)
{
    const Bytes text = ToBytes("no executable here, only words that change a little");
    const Bytes elf = Fixture("elf_x64");
    const struct {
        const char *name;
        Bytes oldFile, newFile;
    } cases[] = {
        {"text", text, ToBytes("no executable here, only words that changed a bit")},
        {"identical", text, text},
        {"to empty", text, {}},
        {"single byte", {0}, {1}},
        {"truncated image header", Bytes(elf.begin(), elf.begin() + 40), text},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vxpatch::MakeReport report;
        ExpectRoundTrip(c.oldFile, c.newFile, &report);
        EXPECT_EQ(0u, report.elements);
    }
}

TEST(EnsembleMakeTest, FixturesRoundTripAsElements)
{
    for (const char *name : kFixtures) {
        SCOPED_TRACE(name);
        const Bytes image = Fixture(name);
        ASSERT_FALSE(image.empty());
        for (const Bytes &newFile : {image, Rebuilt(image)}) {
            vxpatch::MakeReport report;
            ExpectRoundTrip(image, newFile, &report);
            if (Recognized(image)) {
                EXPECT_EQ(1u, report.elements);
            }
        }
    }
}

// Two real releases of the same program, one image per kind, and both as a universal file.
TEST(EnsembleMakeTest, ReleasePairsRoundTrip)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const char *name : kFixtures)
        pairs.emplace_back(FixturePath(std::string("executables/") + name),
                           FixturePath(std::string("../ensemble/fixtures/") + name));
    pairs.emplace_back(FixturePath("../ensemble/fixtures/universal_first"),
                       FixturePath("../ensemble/fixtures/universal"));
    for (const auto &pair : pairs) {
        SCOPED_TRACE(pair.second);
        const Bytes oldFile = ReadFile(pair.first), newFile = ReadFile(pair.second);
        ASSERT_FALSE(oldFile.empty() || newFile.empty());
        vxpatch::MakeReport report;
        ExpectRoundTrip(oldFile, newFile, &report);
        if (Recognized(newFile)) {
            EXPECT_GE(report.elements, 1u);
        }
    }
}

TEST(EnsembleMakeTest, ElementsOfDifferentKindsArePairedWithTheirOwnKind)
{
    const Bytes elf = Fixture("elf_x64"), pe = Fixture("pe_x86.exe"), macho = Fixture("macho_x64");
    const Bytes junk = ToBytes("archive member header ");
    const Bytes oldFile = Concat(Concat(Concat(junk, elf), junk), pe);
    const Bytes newFile = Concat(Concat(Concat(Concat(junk, junk), pe), Rebuilt(elf)), macho);
    vxpatch::MakeReport report;
    ExpectRoundTrip(oldFile, newFile, &report);
    if (Recognized(elf) && Recognized(pe)) {
        EXPECT_EQ(2u, report.elements);
    }
}

// Data whose bytes happen to look like a branch into the image is left out of the new
// element's program and carried by the final diff, even for an element inside a larger file.
// The first format's x86-64 reader searches data sections too, byte by byte; the decoding
// reader of later formats reads only code, where no such chance arises.
TEST(EnsembleMakeTest, SectionsWithChanceReferencesAreLeftToTheFinalDiff)
{
    const Bytes elf = Fixture("elf_x64");
    if (!Recognized(elf))
        GTEST_SKIP() << "no disassembler for the fixtures yet";
    // A call into .text planted in .eh_frame (0x498 to 0x574, loaded at its file offset).
    Bytes rebuilt = elf;
    const uint8_t chanceCall[] = {0xE8, 0x9B, 0xFE, 0xFF, 0xFF};
    std::copy(std::begin(chanceCall), std::end(chanceCall), rebuilt.begin() + 0x4A0);
    rebuilt[0x330] ^= 0x01;
    // Padded past a megabyte: for a smaller file the maker also tries the elements whole and
    // keeps whichever form comes out smaller, which says nothing about the sections.
    const Bytes padding(size_t{1} << 20);
    const Bytes junk = ToBytes("archive member header ");
    for (const Bytes &prefix : {Bytes(), junk}) {
        SCOPED_TRACE(prefix.size());
        vxpatch::MakeReport report;
        ExpectRoundTrip(Concat(Concat(prefix, elf), padding),
                        Concat(Concat(prefix, rebuilt), padding), &report, vxpatch::PatchFormat::One);
        EXPECT_EQ(1u, report.elements);
        EXPECT_GT(report.leftOutBytes, 0u);
    }
}

TEST(EnsembleMakeTest, KeepsTheSmallerPatchForSmallFiles)
{
    // An unchanged image: the element sets cost more than the final diff alone.
    const Bytes image = Fixture("pe_x86.exe");
    vxpatch::ByteSink chosen;
    vxpatch::MakeReport report;
    ASSERT_EQ(vxpatch::StatusOk, vxpatch::MakeEnsemblePatch(image.data(), image.size(), image.data(),
                                                            image.size(), &chosen, nullptr, &report));
    const Bytes withElements = Make(image, image, nullptr);
    EXPECT_LE(chosen.Size(), withElements.size());
    if (chosen.Size() < withElements.size()) {
        EXPECT_EQ(0u, report.elements);
    }
}

// An ARM image whose relocation section also lists a slot of .init_array. The reader keeps
// only the slots in data sections, so the entries stop matching its table at the second one,
// and those compared so far are dropped: the program assembles to 16 bytes fewer than the
// image holds, as real ARM libraries do.
Bytes ArmWithInitArrayRelocation(uint8_t build)
{
    vxtest::ElfImage e;
    e.machine = 40;
    e.segments = {{1, 0, 0, 0x1000, 0x1000}};
    e.sections = {{1, 0x400, 0x400, 0xF0, 0},  {1, 0x4F0, 0x4F0, 0x10, 0},
                  {14, 0x500, 0x500, 4, 0},    {1, 0x504, 0x504, 0x20, 0},
                  {9, 0x600, 0x600, 8 * 5, 8}};
    Bytes image = vxtest::BuildElf(e);
    for (uint32_t at = 0x400; at < 0x4F0; at += 8) // Thumb BL to 0x400, then a literal
        vxtest::PutBytes(image, at, {0xFF, 0xF7, uint8_t(0xFE - (at - 0x400) / 2), 0xFF, build, 1, 2, 3});
    const uint32_t slots[] = {0x4F0, 0x500, 0x504, 0x508, 0x50C};
    for (size_t i = 0; i < 5; ++i) {
        vxtest::PutLE32(image, slots[i], 0x400 + 0x10 * build + 4 * static_cast<uint32_t>(i));
        vxtest::PutLE32(image, 0x600 + 8 * i, slots[i]);
        vxtest::PutLE32(image, 0x604 + 8 * i, 23);
    }
    return image;
}

TEST(EnsembleMakeTest, ElementThatDoesNotReassembleExactlyIsMendedByTheFinalDiff)
{
    const Bytes oldFile = ArmWithInitArrayRelocation(1), newFile = ArmWithInitArrayRelocation(2);
    ASSERT_TRUE(Recognized(newFile));
    vxpatch::MakeReport report;
    ExpectRoundTrip(oldFile, newFile, &report);
    EXPECT_EQ(1u, report.elements);
    EXPECT_EQ(1u, report.inexactElements);
    // The same inside a larger file, behind other bytes and with more behind it.
    const Bytes junk = ToBytes("archive member header ");
    ExpectRoundTrip(Concat(junk, Concat(oldFile, junk)), Concat(Concat(junk, junk), newFile),
                    &report);
    EXPECT_EQ(1u, report.inexactElements);
}

// An unchanged or nearly unchanged file costs a patch of a few dozen bytes that hardly grows
// with the file. A final diff is one byte per byte of the file; coded the plain way its
// zeros cost about 200 bytes per megabyte, and the other delta tools need 150 to 250 bytes
// for such files.
TEST(EnsembleMakeTest, UnchangedFilesMakeTinyPatches)
{
    Bytes file(size_t{2} << 20);
    uint32_t state = 1;
    for (uint8_t &byte : file)
        byte = static_cast<uint8_t>((state = state * 1103515245 + 12345) >> 16);
    Bytes changed = file;
    for (size_t at : {size_t{300000}, size_t{300001}, size_t{1700000}})
        changed[at] ^= 0x40;
    Bytes larger = Concat(file, file);
    const struct {
        const char *name;
        Bytes oldFile, newFile;
        size_t limit;
    } cases[] = {
        {"identical", file, file, 160},
        {"identical, twice the size", larger, larger, 190},
        {"three bytes changed", file, changed, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vxpatch::ByteSink patch;
        ASSERT_EQ(vxpatch::StatusOk,
                  vxpatch::MakeEnsemblePatch(c.oldFile.data(), c.oldFile.size(), c.newFile.data(),
                                             c.newFile.size(), &patch));
        EXPECT_LE(patch.Size(), c.limit) << patch.Size();
        Bytes result;
        ASSERT_EQ(vxpatch::StatusOk,
                  ApplyInMemory(c.oldFile, Bytes(patch.Data(), patch.Data() + patch.Size()), &result));
        EXPECT_TRUE(result == c.newFile);
    }
}

// An ARM image whose .got is turned into a section without file data covering the first
// word of .data as well. The reader drops the relocation of that word, as it must for a
// section without data, so the relocation table it generates is one entry short and the
// program cannot give back the image's bytes: the element is kept whole all the same.
Bytes ArmWithDroppedRelocation()
{
    Bytes image = ReadFile(FixturePath("../ensemble/fixtures/elf_arm"));
    const auto word = [&image](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            image[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    const size_t sectionHeaders = image[0x20] | image[0x21] << 8 | image[0x22] << 16;
    const size_t got = sectionHeaders + 11 * 40;
    word(got + 4, 8);  // SHT_NOBITS
    word(got + 20, 8); // its own word and the next
    return image;
}

// The maker says what became of every element of the new file, and why one is missing.
TEST(EnsembleMakeTest, ReportsWhatBecameOfEachElement)
{
    const Bytes elf = Fixture("elf_x64");
    const Bytes newElf = ReadFile(FixturePath("../ensemble/fixtures/elf_x64"));
    const struct {
        const char *name;
        Bytes oldFile, newFile;
        bool keepElements;
        vxpatch::ElementOutcome outcome;
        bool inexact;
        vxpatch::PatchForm form;
    } cases[] = {
        {"kept", elf, newElf, true, vxpatch::ElementOutcome::Kept, false,
         vxpatch::PatchForm::SparseLeftOut},
        {"final diff smaller", elf, newElf, false, vxpatch::ElementOutcome::SmallerWithout, false,
         vxpatch::PatchForm::FinalDiffAlone},
        {"no element of its kind in the old file", Fixture("pe_x86.exe"), newElf, true,
         vxpatch::ElementOutcome::NoPartner, false, vxpatch::PatchForm::FinalDiffAlone},
        {"kept though it does not reform exactly", Fixture("elf_arm"), ArmWithDroppedRelocation(),
         true, vxpatch::ElementOutcome::Kept, true, vxpatch::PatchForm::SparseLeftOut},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        vxpatch::ByteSink patch;
        vxpatch::MakeReport report;
        vxpatch::MakeOptions options;
        options.alwaysUseElements = c.keepElements;
        // Format 1, whose forms all carry elements or the final diff; format 2's whole-file
        // forms have tests of their own.
        options.format = vxpatch::PatchFormat::One;
        ASSERT_EQ(vxpatch::StatusOk,
                  vxpatch::MakeEnsemblePatch(c.oldFile.data(), c.oldFile.size(), c.newFile.data(),
                                             c.newFile.size(), &patch, nullptr, &report, options));
        ASSERT_EQ(1u, report.oldElements.Size());
        ASSERT_EQ(1u, report.records.Size());
        const vxpatch::ElementRecord &record = report.records[0];
        EXPECT_EQ(c.outcome, record.outcome);
        EXPECT_EQ(c.inexact, record.inexact);
        EXPECT_EQ(c.form, report.form);
        EXPECT_EQ(report.newElements[0].offset, record.newElement.offset);
        EXPECT_EQ(c.outcome == vxpatch::ElementOutcome::Kept ? 1u : 0u, report.elements);
        size_t programBytes = 0;
        for (size_t length : record.programStreams)
            programBytes += length;
        EXPECT_EQ(c.outcome == vxpatch::ElementOutcome::Kept, programBytes > 0);
        // The patch handed out is the smallest form written, and was written as its form.
        bool handedOut = false;
        for (const vxpatch::FormResult &form : report.forms) {
            if (form.status == vxpatch::StatusOk && form.written) {
                EXPECT_GE(form.size, patch.Size());
                handedOut = handedOut || (form.form == report.form && form.size == patch.Size());
            }
        }
        EXPECT_TRUE(handedOut);
    }
}

TEST(EnsembleElementsTest, FindsEmbeddedImagesAndPairsByKind)
{
    const Bytes elf = Fixture("elf_x64"), pe = Fixture("pe_x86.exe");
    if (!Recognized(elf) || !Recognized(pe))
        GTEST_SKIP() << "no disassembler for the fixtures yet";
    const Bytes junk = ToBytes("MZ but no image; \x7f" "ELF neither");
    const Bytes file = Concat(Concat(Concat(junk, elf), junk), pe);
    vxpatch::GrowableArray<vxpatch::Element> elements;
    ASSERT_TRUE(vxpatch::FindElements(file.data(), file.size(), vxpatch::kNewestFormat, &elements));
    ASSERT_EQ(2u, elements.Size());
    EXPECT_EQ(vxpatch::EXE_ELF_64_X64_PTR, elements[0].kind);
    EXPECT_EQ(junk.size(), elements[0].offset);
    EXPECT_EQ(vxpatch::EXE_WIN_32_X86, elements[1].kind);
    EXPECT_EQ(2 * junk.size() + elf.size(), elements[1].offset);

    vxpatch::GrowableArray<vxpatch::Element> reversed;
    reversed.Push(elements[1]);
    reversed.Push(elements[0]);
    vxpatch::GrowableArray<vxpatch::ElementPair> pairs;
    ASSERT_TRUE(vxpatch::PairElements(elements, reversed, &pairs));
    ASSERT_EQ(2u, pairs.Size());
    for (const vxpatch::ElementPair &pair : pairs)
        EXPECT_EQ(pair.oldElement.kind, pair.newElement.kind);
}

} // namespace
