// Patches and containers of both formats: every format-1 file today's maker made applies byte
// for byte in this build, whether it reads both formats or format 1 only; a reader of format 1
// alone refuses format 2 cleanly and writes nothing; and format 2 is told apart by its header.
#include "patchbuilder.h"
#include "support/corpuspairs.h"

#include "vxpatch/container/containerreader.h"
#include "vxpatch/container/make/containerwriter.h"
#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/executabletype.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vxtest;
using vxpatch::PatchFormat;

namespace {

std::string Sha256(const Bytes &bytes)
{
    // Returns the digest as lowercase hex, the form the manifests store. The size is narrowed to
    // int for Qt's raw-data view.
    return QCryptographicHash::hash(
               QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data()),
                                       static_cast<int>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// Lines of a manifest under tests/fixtures/format1, comments left out, split into fields.
std::vector<std::vector<std::string>> ManifestLines(const std::string &name)
{
    // If the manifest cannot be opened, no line is read and the result is empty. Blank and '#'
    // lines are skipped, and fields split on any whitespace.
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(FixturePath("format1/" + name));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::vector<std::string> fields;
        for (std::string word; words >> word;)
            fields.push_back(word);
        lines.push_back(fields);
    }
    return lines;
}

std::string TestsPath(const std::string &path)
{
    // VX_SOURCE_DIR must be defined at build time; the paths in the manifests are relative to the
    // tests folder.
    return std::string(VX_SOURCE_DIR) + "/tests/" + path;
}

// Maps the container reader's true/false result onto statuses, so it can share a comparison with
// ApplyInMemory. On failure, `result` is left untouched.
uint32_t Unpack(const Bytes &container, Bytes *result, PatchFormat newest)
{
    vxpatch::ByteSource source;
    source.Init(container.data(), container.size());
    vxpatch::ByteSink sink;
    if (!vxpatch::DecompressBuffer(&source, &sink, newest))
        return vxpatch::StatusGeneralError;
    result->assign(sink.Data(), sink.Data() + sink.Size());
    return vxpatch::StatusOk;
}

TEST(FormatOneFixturesTest, ApplyByteForByteWithEitherReader)
{
    const auto lines = ManifestLines("manifest");
    ASSERT_FALSE(lines.empty());
    // Each line has four fields: the kind, the file under test, the old file (used only by
    // patches), and the SHA-256 of the expected result. Any kind other than "patch" is read as a
    // container.
    for (const auto &fields : lines) {
        ASSERT_EQ(4u, fields.size());
        SCOPED_TRACE(fields[1]);
        const Bytes file = ReadFile(TestsPath(fields[1]));
        ASSERT_FALSE(file.empty());
        // Each file is read once by a reader that stops at format 1 and once by one that accepts
        // format 2; both must give the same digest.
        for (PatchFormat newest : {PatchFormat::One, PatchFormat::Two}) {
            Bytes result;
            const uint32_t status =
                fields[0] == "patch" ? ApplyInMemory(ReadFile(TestsPath(fields[2])), file, &result,
                                                     newest)
                                     : Unpack(file, &result, newest);
            EXPECT_EQ(vxpatch::StatusOk, status);
            EXPECT_EQ(fields[3], Sha256(result));
        }
    }
}

// The folder the environment variable names, else `underHome` below the home folder.
std::filesystem::path FolderOf(const char *variable, const char *underHome)
{
    // A variable that is set wins even when it is empty. With HOME unset, the path becomes
    // relative to the working folder.
    if (const char *dir = std::getenv(variable))
        return dir;
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / underHome;
}

std::filesystem::path Format1Cache()
{
    return FolderOf("VX_FORMAT1_CACHE", ".cache/voxtrel-format1");
}

std::filesystem::path CorpusFiles()
{
    return FolderOf("VX_CORPUS_DIR", ".cache/voxtrel-corpus/files");
}

// The format-1 patches of the corpus pairs that bench/corpus/format1 made with the last
// format-1 maker; run where that cache and the corpus are present.
class FormatOneCorpusTest : public ::testing::TestWithParam<CorpusPair> {};

// Finds the pair's line in the corpus manifest (the last match wins), then skips unless that line,
// the cached patch and the old file are all present.
TEST_P(FormatOneCorpusTest, AppliesByteForByte)
{
    std::vector<std::string> entry;
    for (const auto &fields : ManifestLines("corpus")) {
        if (!fields.empty() && fields[0] == GetParam().name)
            entry = fields;
    }
    const std::filesystem::path patchPath = Format1Cache() / (GetParam().name + ".patch");
    if (entry.empty() || !std::filesystem::exists(patchPath)
        || !std::filesystem::exists(CorpusFiles() / GetParam().oldName))
        GTEST_SKIP() << "make the format-1 patches with bench/corpus/format1";
    ASSERT_EQ(4u, entry.size());
    const Bytes patch = ReadFile(patchPath.string());
    // The third field is the digest of the patch itself, so a stale cache fails here rather than
    // at the result check.
    ASSERT_EQ(entry[2], Sha256(patch)) << "the cached patch is not the one the manifest names";
    const Bytes oldFile = ReadFile((CorpusFiles() / GetParam().oldName).string());
    for (PatchFormat newest : {PatchFormat::One, PatchFormat::Two}) {
        Bytes result;
        EXPECT_EQ(vxpatch::StatusOk, ApplyInMemory(oldFile, patch, &result, newest));
        EXPECT_EQ(entry[3], Sha256(result));
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, FormatOneCorpusTest, ::testing::ValuesIn(CorpusPairs()),
                         [](const auto &info) { return CorpusTestName(info.param); });

// Elements are forced and no report is wanted; only the bytes for the requested format matter.
Bytes MakePatch(const Bytes &oldFile, const Bytes &newFile, PatchFormat format)
{
    vxpatch::MakeOptions options;
    options.format = format;
    options.alwaysUseElements = true;
    vxpatch::ByteSink patch;
    EXPECT_EQ(vxpatch::StatusOk,
              vxpatch::MakeEnsemblePatch(oldFile.data(), oldFile.size(), newFile.data(),
                                         newFile.size(), &patch, nullptr, nullptr, options));
    return Bytes(patch.Data(), patch.Data() + patch.Size());
}

Bytes Pack(const Bytes &file, vxpatch::ContainerMode mode, PatchFormat format)
{
    vxpatch::ByteSink container;
    EXPECT_TRUE(vxpatch::CompressBuffer(file.data(), file.size(), mode, &container, format));
    return Bytes(container.Data(), container.Data() + container.Size());
}

// The updater's own entries, on files: a reader of format 1 alone refuses format 2 with
// the status the updater reports as a wrong version, and leaves no new file behind.
TEST(PatchFormatTest, ReaderOfFormatOneRefusesFormatTwoAndWritesNothing)
{
    const Bytes oldFile = ReadFile(FixturePath("executables/elf_x64"));
    const Bytes newFile = ReadFile(FixturePath("../ensemble/fixtures/elf_x64"));
    // The folder and its files are removed when the test ends.
    QTemporaryDir dir;
    const auto path = [&](const char *name) { return dir.filePath(name).toStdString(); };
    WriteFile(path("old"), oldFile);
    const struct {
        PatchFormat written, newest;
        uint32_t status;
    } cases[] = {
        {PatchFormat::One, PatchFormat::One, vxpatch::StatusOk},
        {PatchFormat::One, PatchFormat::Two, vxpatch::StatusOk},
        {PatchFormat::Two, PatchFormat::Two, vxpatch::StatusOk},
        {PatchFormat::Two, PatchFormat::One, vxpatch::StatusBadVersion},
    };
    for (const auto &c : cases) {
        // The two formats are folded into one traced number, so a failure shows which pair of
        // written and newest formats ran.
        SCOPED_TRACE(static_cast<int>(c.written) * 10 + static_cast<int>(c.newest));
        // Outputs from the previous case are removed first, so the existence checks below reflect
        // only this case.
        QFile::remove(dir.filePath("new"));
        QFile::remove(dir.filePath("unpacked"));
        WriteFile(path("patch"), MakePatch(oldFile, newFile, c.written));
        WriteFile(path("packed"), Pack(newFile, vxpatch::ContainerMode::ExecutableAware, c.written));
        EXPECT_EQ(c.status, vxpatch::ApplyEnsemblePatch(path("old").c_str(), path("patch").c_str(),
                                                        path("new").c_str(), c.newest));
        // DecompressFile reports success as a bool, which must agree with the patch status for the
        // same pair of formats.
        EXPECT_EQ(c.status == vxpatch::StatusOk,
                  vxpatch::DecompressFile(path("packed").c_str(), path("unpacked").c_str(),
                                          c.newest));
        const bool written = c.status == vxpatch::StatusOk;
        EXPECT_EQ(written, QFile::exists(dir.filePath("new")));
        EXPECT_EQ(written, QFile::exists(dir.filePath("unpacked")));
        if (written) {
            EXPECT_TRUE(ReadFile(path("new")) == newFile);
            EXPECT_TRUE(ReadFile(path("unpacked")) == newFile);
        }
    }
}

// The header says which format a patch is; a format-1 maker writes exactly the header the
// updaters released so far read.
TEST(PatchFormatTest, HeaderNamesTheFormat)
{
    const Bytes oldFile = ReadFile(FixturePath("executables/tiny.c"));
    const Bytes newFile = ReadFile(FixturePath("../ensemble/fixtures/tiny_v2.c"));
    for (PatchFormat format : {PatchFormat::One, PatchFormat::Two}) {
        const Bytes patch = MakePatch(oldFile, newFile, format);
        vxpatch::ByteSource header;
        header.Init(patch.data(), patch.size());
        uint32_t magic = 0, version = 0;
        // The header starts with two varints: the magic number, then the version.
        ASSERT_TRUE(header.ReadVarint(&magic) && header.ReadVarint(&version));
        EXPECT_EQ(vxpatch::kEnsembleMagic, magic);
        // For format 1 the test compares against a literal rather than a named constant, so the
        // written value is pinned by the test itself.
        EXPECT_EQ(format == PatchFormat::One ? 20110216u : vxpatch::kEnsembleVersionFormat2, version);
    }
    // A plain container reads the same in both formats; only the executable-aware one differs.
    for (PatchFormat format : {PatchFormat::One, PatchFormat::Two}) {
        const Bytes plain = Pack(newFile, vxpatch::ContainerMode::Plain, format);
        Bytes result;
        EXPECT_EQ(vxpatch::StatusOk, Unpack(plain, &result, PatchFormat::One));
        EXPECT_TRUE(result == newFile);
    }
}

TEST(PatchFormatTest, FormatTwoHeaderFaults)
{
    const Bytes oldFile = ToBytes("The old file: plain text that no disassembler accepts.");
    const Bytes newFile = ToBytes("The new file: plain text, a little longer than before.");
    // Ten empty streams, used as both old and new stream sets of an empty diff.
    const Bytes emptySets = StreamSet(std::vector<Bytes>(10));
    const Bytes body = StreamSet({Varints({0}), ParameterDiff(0), Diff(emptySets, emptySets),
                                  Diff(oldFile, newFile)});
    PatchHeader header;
    header.version = vxpatch::kEnsembleVersionFormat2;
    header.sourceChecksum = Checksum(oldFile);
    header.targetChecksum = Checksum(newFile);
    const struct {
        const char *name;
        std::vector<uint32_t> form;
        uint32_t status;
    } cases[] = {
        {"elements form", {0}, vxpatch::StatusOk},
        {"unknown form", {9}, vxpatch::StatusBadHeader},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Form field 0 is the elements form and reads fine; 9 is no known form and is a header
        // error.
        header.formFields = c.form;
        EXPECT_EQ(c.status, ApplyInMemory(oldFile, Patch(header, body)));
    }
    // A format-2 header with the magic, the version and a checksum, followed by two zeros and no
    // body at all, must be refused as a bad header.
    EXPECT_EQ(vxpatch::StatusBadHeader,
              ApplyInMemory(oldFile, Varints({vxpatch::kEnsembleMagic,
                                              vxpatch::kEnsembleVersionFormat2,
                                              Checksum(oldFile), 0, 0})));
    header.formFields = {0};
    // A valid format-2 patch given to a reader that stops at format 1 yields StatusBadVersion,
    // which is kept apart from StatusBadHeader.
    EXPECT_EQ(vxpatch::StatusBadVersion,
              ApplyInMemory(oldFile, Patch(header, body), nullptr, PatchFormat::One));
}

// Format 1 is frozen: its kinds and opcodes are those every released updater reads, whatever
// later formats add.
TEST(PatchFormatTest, FormatOneCarriesExactlyItsKindsAndOpcodes)
{
    // All kinds from 0 to 63 are probed. Format 1 allows exactly 1 to 7, and every kind it allows,
    // format 2 allows too.
    for (uint32_t kind = 0; kind < 64; ++kind) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(kind >= 1 && kind <= 7, vxpatch::FormatAllowsKind(PatchFormat::One, kind));
        if (vxpatch::FormatAllowsKind(PatchFormat::One, kind))
            EXPECT_TRUE(vxpatch::FormatAllowsKind(PatchFormat::Two, kind));
    }
    // Values on each side of the allowed ranges are probed: 8 and 0x5FFF pass, while 9 and 0x6000
    // are refused.
    for (uint32_t op : {0u, 8u, 0x1000u, 0x5FFFu})
        EXPECT_TRUE(vxpatch::FormatAllowsOp(PatchFormat::One, op)) << op;
    for (uint32_t op : {9u, 20u, 0x6000u, 0x9FFFu})
        EXPECT_FALSE(vxpatch::FormatAllowsOp(PatchFormat::One, op)) << op;
}

TEST(PatchFormatTest, ListedKindMustBeInThePatchFormat)
{
    const Bytes oldFile = ReadFile(FixturePath("executables/elf_x64"));
    const Bytes emptySets = StreamSet(std::vector<Bytes>(10));
    // The single listed element spans the whole old file, from offset 0 to its size.
    const uint32_t end = static_cast<uint32_t>(oldFile.size());
    PatchHeader header;
    header.sourceChecksum = Checksum(oldFile);
    // None of these kinds lies in format 1's 1 to 7. Each is listed in a format-1 header, and each
    // must give StatusBadHeader.
    for (uint32_t kind : {0u, 8u, 10u, 11u, 12u, 200u}) {
        SCOPED_TRACE(kind);
        const Bytes body = StreamSet({Varints({1, kind, 0, end}), ParameterDiff(1),
                                      Diff(emptySets, emptySets), Diff(oldFile, oldFile)});
        header.version = vxpatch::kEnsembleVersionFormat1;
        header.formFields = {};
        EXPECT_EQ(vxpatch::StatusBadHeader, ApplyInMemory(oldFile, Patch(header, body)));
    }
}

} // namespace
