/*
 * Checks how an ensemble patch is applied, both in memory and between files. Patches are assembled
 * with the builder helpers as a header followed by a body that is a set of four streams: the
 * transformation list, a diff of the parameters, a diff of the transformed elements and a final
 * diff over the whole file. The cases are ordered to show the sequence in which faults are
 * detected: the header fields, then the old file's checksum, then the body's streams, then the new
 * file's checksum. The file tests also check that a target is written only on success.
 */
#include "patchbuilder.h"

#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/ensemble/transformationpatcher.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace vxtest;
using vxpatch::Status;

namespace {

// Plain text, so any element range over it is one that no disassembler accepts.
const Bytes kOld = ToBytes("The old file: plain text that no disassembler accepts, 64 bytes.");
const Bytes kNew = ToBytes("The new file: plain text, a little longer than the old one was.");
// Ten empty streams, used as both sides of the element diff in bodies whose list has no elements.
const Bytes kEmptySets = StreamSet(std::vector<Bytes>(10));

// Tests change single fields of this header to make a fault.
PatchHeader HeaderFor(const Bytes &oldFile, const Bytes &newFile)
{
    PatchHeader header;
    header.sourceChecksum = Checksum(oldFile);
    header.targetChecksum = Checksum(newFile);
    header.finalSizePrediction = static_cast<uint32_t>(oldFile.size());
    return header;
}

// A body whose later streams are valid for `elements` elements, so that only the given
// transformation list decides the outcome.
Bytes BodyWithList(const Bytes &list, size_t elements)
{
    // The stream order is list, parameter diff, element diff, final diff; the malformed cases
    // below put faults into these same positions.
    return StreamSet({list, ParameterDiff(elements), Diff(kEmptySets, kEmptySets),
                      Diff(kOld, kNew)});
}

TEST(EnsembleApplyTest, FinalDiffAloneTurnsOldIntoNew)
{
    // The result is the same for a prediction of 0, of the old size and of the largest uint32, so
    // the prediction neither limits nor sizes the output.
    for (uint32_t prediction : {uint32_t(kOld.size()), 0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(prediction);
        PatchHeader header = HeaderFor(kOld, kNew);
        header.finalSizePrediction = prediction;
        Bytes result;
        // Varints({0}) is a list that declares zero elements.
        EXPECT_EQ(vxpatch::StatusOk, ApplyInMemory(kOld, Patch(header, BodyWithList(Varints({0}), 0)),
                                                   &result));
        EXPECT_EQ(kNew, result);
    }
}

// Each case is valid up to the field that fails. A patch holding only the first value already
// gives a version error, not a header error, because the second field is checked before the three
// header fields.
TEST(EnsembleApplyTest, HeaderFaultsAreReportedInFieldOrder)
{
    const struct {
        const char *name;
        Bytes patch;
        uint32_t status;
    } cases[] = {
        {"empty", {}, vxpatch::StatusBadMagic},
        {"wrong magic", Varints({7696196, 20110216, 0, 0, 0}), vxpatch::StatusBadMagic},
        {"magic alone", Varints({7696195}), vxpatch::StatusBadVersion},
        {"older version", Varints({7696195, 20110215, 0, 0, 0}), vxpatch::StatusBadVersion},
        {"no fields", Varints({7696195, 20110216}), vxpatch::StatusBadHeader},
        {"two of three fields", Varints({7696195, 20110216, Checksum(kOld), 0}),
         vxpatch::StatusBadHeader},
        {"truncated varint", Concat(Varints({7696195, 20110216, 0, 0}), {0x80}),
         vxpatch::StatusBadHeader},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, ApplyInMemory(kOld, c.patch));
    }
}

// The header's target checksum and prediction are 0, so only the source checksum can pass.
// Flipping one bit at byte 10 gives StatusBadCrc, while the correct old file goes on to reach the
// body and gives StatusStreamError; this shows that the checksum is checked first.
TEST(EnsembleApplyTest, WrongOldFileIsRejectedBeforeTheBodyIsDecoded)
{
    // The body is no LZMA2 block, so reaching it would give a stream error instead.
    const Bytes patch = Concat(Varints({7696195, 20110216, Checksum(kOld), 0, 0}), ToBytes("junk"));
    Bytes oneByteOff = kOld;
    oneByteOff[10] ^= 1;
    EXPECT_EQ(vxpatch::StatusBadCrc, ApplyInMemory(oneByteOff, patch));
    EXPECT_EQ(vxpatch::StatusStreamError, ApplyInMemory(kOld, patch));
}

TEST(EnsembleApplyTest, MalformedBodiesFailWithTheirStatus)
{
    // The old file's size, used below to build ranges at and past its end.
    const uint32_t end = static_cast<uint32_t>(kOld.size());
    // Read from these cases, a list is an element count followed, for each element, by a kind, an
    // offset and a length. Kinds 0 and 8 are rejected. With end = 64, offset 2 and length 63 would
    // reach byte 65, and 0xFFFFFFFF + 2 wraps to 1 in 32 bits; both must still fail with
    // StatusBadBase.
    const struct {
        const char *name;
        Bytes body;
        uint32_t status;
    } cases[] = {
        {"body not a stream set", ToBytes("not a set"), vxpatch::StatusBadHeader},
        {"three streams", StreamSet({Varints({0}), ParameterDiff(0), Diff(kEmptySets, kEmptySets)}),
         vxpatch::StatusBadHeader},
        {"empty list", BodyWithList({}, 0), vxpatch::StatusBadHeader},
        {"kind 0", BodyWithList(Varints({1, 0, 0, 0}), 1), vxpatch::StatusBadHeader},
        {"kind 8", BodyWithList(Varints({1, 8, 0, 0}), 1), vxpatch::StatusBadHeader},
        {"fewer kinds than elements", BodyWithList(Varints({2, 1}), 2), vxpatch::StatusBadHeader},
        {"element count beyond the list", BodyWithList(Varints({0xFFFFFFFF, 1}), 0),
         vxpatch::StatusBadHeader},
        {"extra varint after the list", BodyWithList(Varints({0, 5}), 0), vxpatch::StatusBadHeader},
        {"base length missing", BodyWithList(Varints({1, 7, 0}), 1), vxpatch::StatusBadBase},
        {"offset beyond the old file", BodyWithList(Varints({1, 7, end + 1, 0}), 1),
         vxpatch::StatusBadBase},
        {"length one beyond the rest", BodyWithList(Varints({1, 7, 2, end - 1}), 1),
         vxpatch::StatusBadBase},
        {"offset and length wrapping around", BodyWithList(Varints({1, 7, 0xFFFFFFFF, 2}), 1),
         vxpatch::StatusBadBase},
        {"zero bytes at the end of the old file", BodyWithList(Varints({1, 1, end, 0}), 1),
         vxpatch::StatusInputNotRecognized},
        {"range no disassembler accepts", BodyWithList(Varints({1, 5, 0, end}), 1),
         vxpatch::StatusInputNotRecognized},
        {"parameter correction missing",
         StreamSet({Varints({0}), {}, Diff(kEmptySets, kEmptySets), Diff(kOld, kNew)}),
         vxpatch::StatusGeneralError},
        {"parameters corrected into no set",
         StreamSet({Varints({0}), Diff(kEmptySets, ToBytes("no set")), {}, {}}),
         vxpatch::StatusStreamError},
        {"parameters left over",
         StreamSet({Varints({0}), Diff(kEmptySets, StreamSet({{1}})), {}, {}}),
         vxpatch::StatusStreamNotConsumed},
        {"elements corrected into no set",
         StreamSet({Varints({0}), ParameterDiff(0), Diff(kEmptySets, ToBytes("no set")), {}}),
         vxpatch::StatusStreamError},
        {"elements left over",
         StreamSet({Varints({0}), ParameterDiff(0), Diff(kEmptySets, StreamSet({{1}})), {}}),
         vxpatch::StatusStreamNotConsumed},
        {"final correction corrupt",
         StreamSet({Varints({0}), ParameterDiff(0), Diff(kEmptySets, kEmptySets), ToBytes("xx")}),
         vxpatch::StatusGeneralError},
        {"final correction to other bytes",
         StreamSet({Varints({0}), ParameterDiff(0), Diff(kEmptySets, kEmptySets), Diff(kOld, kOld)}),
         vxpatch::StatusBadCrc},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, ApplyInMemory(kOld, Patch(HeaderFor(kOld, kNew), c.body)));
    }
}

// Any non-empty parameter set makes TransformElement fail with StatusGeneralError for this
// patcher.
TEST(EnsembleApplyTest, PatcherRefusesParameters)
{
    vxpatch::PatcherX86_32 patcher(kOld.data(), kOld.size(), vxpatch::PatchFormat::One,
                                   vxpatch::EXE_ELF_64_X64);
    const Bytes set = StreamSet({{1}});
    vxpatch::ByteSourceSet parameters;
    ASSERT_TRUE(parameters.Parse(set.data(), set.size()));
    vxpatch::ByteSinkSet transformed;
    EXPECT_EQ(vxpatch::StatusGeneralError, patcher.TransformElement(&parameters, &transformed));
}

// Each test gets its own temporary folder, and Path names files inside it.
class EnsembleApplyFileTest : public ::testing::Test {
protected:
    std::string Path(const char *name) const { return m_Dir.filePath(name).toStdString(); }
    Status Apply(const std::string &oldPath, const std::string &patchPath,
                 const std::string &newPath) const
    {
        return vxpatch::ApplyEnsemblePatch(oldPath.c_str(), patchPath.c_str(), newPath.c_str());
    }
    QTemporaryDir m_Dir;
};

// The existing target is overwritten on success, and the folder listing shows that no extra file
// is left behind.
TEST_F(EnsembleApplyFileTest, WritesTheNewFileOnSuccessOnly)
{
    WriteFile(Path("old"), kOld);
    WriteFile(Path("patch"), FinalDiffPatch(kOld, kNew));
    WriteFile(Path("new"), ToBytes("left from before"));
    EXPECT_EQ(vxpatch::StatusOk, Apply(Path("old"), Path("patch"), Path("new")));
    EXPECT_EQ(kNew, ReadFile(Path("new")));
    EXPECT_EQ(QStringList({"new", "old", "patch"}), QDir(m_Dir.path()).entryList(QDir::Files));

    // A failing application leaves what is already at the target alone.
    WriteFile(Path("patch"), FinalDiffPatch(kNew, kOld));
    WriteFile(Path("new"), ToBytes("left from before"));
    // This patch expects kNew as its old file, so applying it to kOld fails with StatusBadCrc.
    EXPECT_EQ(vxpatch::StatusBadCrc, Apply(Path("old"), Path("patch"), Path("new")));
    EXPECT_EQ(ToBytes("left from before"), ReadFile(Path("new")));
}

// The applier gives back the element diff and the old file's pages before the final diff
// runs; the final diff must still see all of its own stream and the whole old file.
TEST_F(EnsembleApplyFileTest, ElementPatchesApplyFromFiles)
{
    // Each new file flips one byte in the middle and appends the old file's first 64 bytes.
    // alwaysUseElements makes the maker produce exactly one element, so the element path is taken
    // before the final diff.
    for (const char *name : {"elf_arm", "elf_x86", "macho_x64", "pe_x64.exe"}) {
        SCOPED_TRACE(name);
        const Bytes oldFile = ReadFile(FixturePath(std::string("executables/") + name));
        ASSERT_FALSE(oldFile.empty());
        Bytes newFile = oldFile;
        newFile[newFile.size() / 2] ^= 0x5A;
        newFile.insert(newFile.end(), oldFile.begin(), oldFile.begin() + 64);
        vxpatch::ByteSink patch;
        vxpatch::MakeOptions options;
        options.alwaysUseElements = true;
        vxpatch::MakeReport report;
        ASSERT_EQ(vxpatch::StatusOk,
                  vxpatch::MakeEnsemblePatch(oldFile.data(), oldFile.size(), newFile.data(),
                                             newFile.size(), &patch, nullptr, &report, options));
        EXPECT_EQ(1u, report.elements);
        WriteFile(Path("old"), oldFile);
        WriteFile(Path("patch"), Bytes(patch.Data(), patch.Data() + patch.Size()));
        EXPECT_EQ(vxpatch::StatusOk, Apply(Path("old"), Path("patch"), Path("new")));
        EXPECT_TRUE(ReadFile(Path("new")) == newFile);
        // Applying the patch must leave the old file as it was.
        EXPECT_TRUE(ReadFile(Path("old")) == oldFile);
    }
}

// A file that is not a patch gives StatusBadMagic even when the old file is missing, while a valid
// patch with a missing old file gives StatusReadWriteError, so the patch header is checked before
// the old file is opened. An empty patch counts as one that could not be opened.
TEST_F(EnsembleApplyFileTest, FileFaultsHaveTheirStatus)
{
    WriteFile(Path("old"), kOld);
    WriteFile(Path("patch"), FinalDiffPatch(kOld, kNew));
    WriteFile(Path("empty"), {});
    WriteFile(Path("notpatch"), ToBytes("hello"));
    const struct {
        const char *name;
        std::string oldPath, patchPath, newPath;
        uint32_t status;
    } cases[] = {
        {"empty patch", Path("old"), Path("empty"), Path("new"), vxpatch::StatusReadOpenError},
        {"missing patch", Path("old"), Path("none"), Path("new"), vxpatch::StatusReadOpenError},
        {"not a patch, old missing", Path("none"), Path("notpatch"), Path("new"),
         vxpatch::StatusBadMagic},
        {"missing old file", Path("none"), Path("patch"), Path("new"),
         vxpatch::StatusReadWriteError},
        {"uncreatable new file", Path("old"), Path("patch"), Path("nodir/new"),
         vxpatch::StatusReadWriteError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.status, Apply(c.oldPath, c.patchPath, c.newPath));
        // No failure may leave a new file behind, whether a partial one or an empty one.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(c.newPath)));
    }
    // The applier must not create the missing folder of the target path.
    EXPECT_FALSE(QDir(m_Dir.filePath("nodir")).exists());
}

} // namespace
