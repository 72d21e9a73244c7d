/*
 * Tests the vxpatch command-line tool end to end through the ToolTest fixture: run returns a
 * ToolRun with the exit code, stdout and stderr, while write, read and exists handle files in the
 * fixture's directory m_Dir. The tests cover argument errors, pack/unpack and diff/patch round
 * trips, make/apply on pairs of executable fixtures, the explain table and its JSON, info output,
 * format choice, verbose engine records and the progress line. Most checks rebuild the new file
 * and compare it byte for byte with the expected one. For progress, the Terminal class opens a
 * pseudo-terminal, the tool's stderr is pointed at it, and the output is read back from the master
 * side.
 */
#include "toolrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdlib>
#include <set>
#include <fcntl.h>
#include <unistd.h>

using tooltest::ToolRun;
using tooltest::ToolTest;

namespace {

// 5000 lines of the form "entry N value" with N = i*31 % 977. For example i=1 gives 31, and i=32
// gives 992 % 977 = 15. N takes at most 977 values, so lines repeat and the content compresses
// well.
QByteArray sampleContent()
{
    QByteArray content;
    for (int i = 0; i < 5000; ++i)
        content += "entry " + QByteArray::number(i * 31 % 977) + " value\n";
    return content;
}

TEST_F(ToolTest, HelpListsTheCommandsAndSucceeds)
{
    // --help must exit 0 and name every command.
    const ToolRun overview = run({"--help"});
    EXPECT_EQ(overview.exitCode, 0);
    for (const char *command : {"pack", "unpack", "diff", "patch", "explain"})
        EXPECT_TRUE(overview.out.contains(command)) << command;
    const ToolRun pack = run({"pack", "--help"});
    EXPECT_EQ(pack.exitCode, 0);
    // A command's own --help shows its usage line.
    EXPECT_TRUE(pack.out.contains("[--plain] [--format 1|2] IN OUT"));
}

TEST_F(ToolTest, UsageErrorsExitWithTwoAndWriteNothing)
{
    write("in", "data");
    // Covers no arguments, an unknown command, unknown options before and after the command, too
    // few or too many operands, an option missing its value, --method out of range or given to
    // patch, and --format values that are out of range or not a number.
    const QStringList cases[] = {
        {},
        {"frobnicate", "in", "out"},
        {"--bogus", "pack", "in", "out"},
        {"pack", "--bogus", "in", "out"},
        {"pack", "in"},
        {"pack", "in", "out", "extra"},
        {"unpack", "in"},
        {"diff", "--method", "3", "in", "in", "out"},
        {"diff", "in", "in", "out", "--method"},
        {"patch", "--method", "1", "in", "in", "out"},
        {"explain", "in"},
        {"explain", "--json", "in", "in", "out"},
        {"make", "--format", "3", "in", "in", "out"},
        {"make", "--format", "one", "in", "in", "out"},
        {"pack", "--format", "0", "in", "out"},
        {"explain", "--format", "12", "in", "in"},
    };
    for (const QStringList &arguments : cases) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_FALSE(result.err.isEmpty());
        // "out" is never created in this test, so checking after each case catches the first case
        // that writes it.
        EXPECT_FALSE(exists("out"));
    }
}

TEST_F(ToolTest, PackThenUnpackRestoresTheFile)
{
    const QByteArray content = sampleContent();
    write("in", content);
    for (const QStringList &pack : {QStringList{"pack", "in", "packed"},
                                    QStringList{"pack", "--plain", "in", "packed"}}) {
        const ToolRun packed = run(pack);
        ASSERT_EQ(packed.exitCode, 0) << packed.err.toStdString();
        // Both the default and the --plain container must shrink the repetitive sample to under a
        // quarter of its size.
        EXPECT_LT(read("packed").size(), content.size() / 4);
        const ToolRun unpacked = run({"unpack", "packed", "out"});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
        EXPECT_EQ(read("out"), content);
        // Only in, packed and out may be in the directory, so a run that leaves an extra file
        // fails the check. The second iteration overwrites packed and out.
        EXPECT_EQ(QDir(m_Dir.path()).entryList(QDir::Files).size(), 3);
    }
}

TEST_F(ToolTest, DiffThenPatchRebuildsTheNewFileInEveryForm)
{
    const QByteArray newContent = sampleContent();
    // The old file keeps the first 20000 bytes, puts "changed" in place of the next 10000, and
    // keeps the rest.
    const QByteArray oldContent = newContent.left(20000) + "changed" + newContent.mid(30000);
    write("new", newContent);
    write("old", oldContent);
    write("empty", "");
    // 2 old files × 3 methods × with and without --header gives 12 diff/patch round trips. The
    // empty old file makes the diff carry the whole new file.
    for (const char *old : {"old", "empty"}) {
        for (const char *method : {"0", "1", "2"}) {
            for (const QStringList &header : {QStringList{}, QStringList{"--header"}}) {
                const std::string what = std::string(old) + " method " + method + " " + header.join("").toStdString();
                const ToolRun made = run(QStringList{"diff", "--method", method} + header
                                         + QStringList{old, "new", "diff"});
                ASSERT_EQ(made.exitCode, 0) << what << made.err.toStdString();
                // Only a diff made with --header starts with "VXDIFF10", and patch must then be
                // given the same flag.
                EXPECT_EQ(read("diff").startsWith("VXDIFF10"), !header.isEmpty()) << what;
                const ToolRun applied = run(QStringList{"patch"} + header + QStringList{old, "diff", "out"});
                ASSERT_EQ(applied.exitCode, 0) << what << applied.err.toStdString();
                EXPECT_EQ(read("out"), newContent) << what;
            }
        }
    }
}

// Two releases of a small executable: small enough that the final diff alone beats carrying
// the element, so only --keep-elements keeps it.
TEST_F(ToolTest, MakeKeepsElementsOnlyOnRequestAndEitherPatchApplies)
{
    // The old and new releases share a file name but come from two fixture directories.
    const QString oldImage = VX_SOURCE_DIR "/tests/fixtures/executables/elf_x86";
    const QString newImage = VX_SOURCE_DIR "/tests/ensemble/fixtures/elf_x86";
    QFile newFile(newImage);
    ASSERT_TRUE(newFile.open(QIODevice::ReadOnly));
    const QByteArray expected = newFile.readAll();
    const struct {
        QStringList options;
        const char *report;
    } cases[] = {
        {{}, " 0 element(s)"},
        {{"--keep-elements"}, " 1 element(s)"},
    };
    for (const auto &c : cases) {
        // make reports 0 elements by default and 1 with --keep-elements. apply must rebuild the
        // new image exactly either way.
        const ToolRun made = run(QStringList{"make"} + c.options + QStringList{oldImage, newImage, "patch"});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        EXPECT_TRUE(made.out.contains(c.report)) << made.out.toStdString();
        const ToolRun applied = run({"apply", oldImage, "patch", "out"});
        ASSERT_EQ(applied.exitCode, 0) << applied.out.toStdString();
        EXPECT_EQ(read("out"), expected);
    }
}

// What scripts read from `explain --json`: the elements, the maker's decisions and the bytes
// of the very patch `make` writes, parts and groups adding up to its size.
TEST_F(ToolTest, ExplainJsonDescribesThePatchMakeWrites)
{
    const QString oldImage = VX_SOURCE_DIR "/tests/fixtures/executables/elf_x86";
    const QString newImage = VX_SOURCE_DIR "/tests/ensemble/fixtures/elf_x86";
    // The ten groups each patch part must fall into. The groups object must have exactly these
    // keys.
    const QStringList groups = {"overhead",      "program control", "copy bytes",
                                "labels",        "program rest",    "final control",
                                "final reformed", "final matched",  "final extra",
                                "whole file"};
    const struct {
        QStringList options;
        bool kept;
        const char *outcome;
    } cases[] = {
        {{}, false, "too small"},
        {{"--keep-elements"}, true, "kept"},
    };
    for (const auto &c : cases) {
        const std::string what = c.options.join(' ').toStdString();
        ASSERT_EQ(run(QStringList{"make"} + c.options + QStringList{oldImage, newImage, "patch"}).exitCode, 0);
        const qint64 patchSize = read("patch").size();
        // explain gets the same options as make, so the patch it describes is the one just
        // written.
        const ToolRun explained = run(QStringList{"explain", "--json"} + c.options + QStringList{oldImage, newImage});
        ASSERT_EQ(explained.exitCode, 0) << what << explained.err.toStdString();
        QJsonParseError error;
        const QJsonObject json = QJsonDocument::fromJson(explained.out.toUtf8(), &error).object();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << what << explained.out.toStdString();

        // Both images must show one element, of format EXE_ELF_32_X86, at offset 0.
        for (const char *file : {"old", "new"}) {
            const QJsonArray elements = json[file].toObject()["elements"].toArray();
            ASSERT_EQ(elements.size(), 1) << what << file;
            EXPECT_EQ(elements[0].toObject()["format"].toString(), "EXE_ELF_32_X86") << what;
            EXPECT_EQ(elements[0].toObject()["offset"].toInt(-1), 0) << what;
        }
        EXPECT_EQ(json["new"].toObject()["size"].toInt(), QFileInfo(newImage).size()) << what;
        EXPECT_FALSE(json["forms"].toArray().isEmpty()) << what;
        const QJsonObject element = json["elements"].toArray()[0].toObject();
        // The default !c.kept makes a missing "kept" key fail the check instead of matching by
        // chance.
        EXPECT_EQ(element["kept"].toBool(!c.kept), c.kept) << what;
        EXPECT_EQ(element["outcome"].toString(), c.outcome) << what;
        EXPECT_EQ(element["old"].toInt(-1), 0) << what;
        // Only a kept element has no reason.
        EXPECT_EQ(element["reason"].toString().isEmpty(), c.kept) << what;
        EXPECT_GT(element["labels"].toInt(), 0) << what;

        const QJsonObject patch = json["patch"].toObject();
        EXPECT_EQ(patch["size"].toInt(), patchSize) << what;
        qint64 parts = 0, program = 0;
        // Part sizes must add up to the patch size. Parts with element 0 carry the program diff,
        // so only a kept element has them. The -1 default keeps a part without an element key from
        // counting as element 0.
        for (const QJsonValue &value : patch["parts"].toArray()) {
            const QJsonObject part = value.toObject();
            EXPECT_TRUE(groups.contains(part["group"].toString())) << what;
            for (const char *key : {"part", "element", "table", "raw"})
                EXPECT_TRUE(part.contains(key)) << what << key;
            parts += part["compressed"].toInt();
            if (part["element"].toInt(-1) == 0)
                program += part["compressed"].toInt();
        }
        EXPECT_EQ(parts, patchSize) << what;
        EXPECT_EQ(program > 0, c.kept) << what;
        const QJsonObject groupBytes = patch["groups"].toObject();
        EXPECT_EQ(groupBytes.keys().size(), groups.size()) << what;
        qint64 grouped = 0;
        for (const QString &group : groups)
            grouped += groupBytes[group].toInt();
        // The group totals must also add up to the whole patch.
        EXPECT_EQ(grouped, patchSize) << what;
    }
    // Explaining writes nothing.
    EXPECT_EQ(QDir(m_Dir.path()).entryList(QDir::Files), QStringList{"patch"});
}

// The table a release engineer reads: each element's fate with its reason, and a total that
// is the size of the patch `make` writes with the same options.
TEST_F(ToolTest, ExplainTableGivesEachDecisionAndEndsWithThePatchSize)
{
    const QString oldImage = VX_SOURCE_DIR "/tests/fixtures/executables/elf_x86";
    const QString newImage = VX_SOURCE_DIR "/tests/ensemble/fixtures/elf_x86";
    // 200 lines of text with no executable, so the new file's element has no partner to pair with.
    const QString plain = write("plain", QByteArray("no executable in here\n").repeated(200));
    const struct {
        const char *name;
        QString oldFile;
        QStringList options;
        const char *outcome;
        const char *reason;
        bool programRows;
    } cases[] = {
        {"kept", oldImage, {"--keep-elements"}, "kept", "", true},
        {"too small", oldImage, {}, "too small", "a form without elements made a smaller patch", false},
        {"no partner", plain, {"--keep-elements"}, "no partner",
         "the old file has no element of this format", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(QStringList{"make"} + c.options + QStringList{c.oldFile, newImage, "patch"}).exitCode, 0);
        const ToolRun explained = run(QStringList{"explain"} + c.options + QStringList{c.oldFile, newImage});
        ASSERT_EQ(explained.exitCode, 0) << explained.err.toStdString();
        const QStringList lines = explained.out.split('\n', QString::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        // The last line is the total row: "total", the patch size second to last, and "100.0%"
        // last.
        const QStringList total = lines.last().split(' ', QString::SkipEmptyParts);
        EXPECT_EQ(total.first(), "total");
        EXPECT_EQ(total.value(total.size() - 2), QString::number(read("patch").size()));
        EXPECT_EQ(total.last(), "100.0%");

        // The decision row of the new file's one element: "1 EXE_ELF_32_X86 0 ... outcome ... reason".
        const QStringList decisions = lines.filter(QRegularExpression("^1 +EXE_ELF_32_X86 +0 "));
        ASSERT_EQ(decisions.size(), 1) << explained.out.toStdString();
        EXPECT_TRUE(decisions[0].contains(QString(" ") + c.outcome + " ")) << decisions[0].toStdString();
        EXPECT_TRUE(decisions[0].trimmed().endsWith(c.reason)) << decisions[0].toStdString();
        // Program diff rows appear only when the element is kept.
        EXPECT_EQ(explained.out.contains("element 1 program diff (EXE_ELF_32_X86)"), c.programRows)
            << explained.out.toStdString();
    }

}

// A terminal for the tool's stderr: what the tool writes there stays readable from the other
// side once it has ended.
class Terminal {
public:
    Terminal()
    {
        // O_NOCTTY keeps the device from becoming this process's controlling terminal. grantpt and
        // unlockpt must both succeed before the other side can be opened.
        m_Master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_Master >= 0 && ::grantpt(m_Master) == 0 && ::unlockpt(m_Master) == 0) {
            m_Name = QString::fromUtf8(::ptsname(m_Master));
            // Held open so that the other side stays readable after the tool closed it.
            m_Slave = ::open(::ptsname(m_Master), O_RDWR | O_NOCTTY);
            ::fcntl(m_Master, F_SETFL, O_NONBLOCK);
        }
    }
    ~Terminal()
    {
        if (m_Slave >= 0)
            ::close(m_Slave);
        if (m_Master >= 0)
            ::close(m_Master);
    }
    // The other side is opened only after all three setup calls succeed, so a usable terminal is
    // judged by it.
    bool IsOpen() const { return m_Slave >= 0; }
    const QString &Name() const { return m_Name; }
    // Reads until read returns 0 or fails, which happens once the non-blocking master has been
    // drained.
    QByteArray ReadAll()
    {
        QByteArray all;
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_Master, buffer, sizeof(buffer))) > 0)
            all.append(buffer, static_cast<int>(got));
        return all;
    }

private:
    int m_Master = -1;
    int m_Slave = -1;
    QString m_Name;
};

// Progress is for someone watching a long command: it shows on a terminal for large inputs
// only, and never in a pipe, where it would end up in a log or another program's input.
TEST_F(ToolTest, ProgressShowsOnATerminalForLargeInputsOnly)
{
    QByteArray large;
    // Builds an input larger than 5 MiB by repeating the sample.
    while (large.size() <= 5 * 1024 * 1024)
        large += sampleContent();
    QByteArray largeNew = large;
    // Changes 7 bytes at offset 100000, so the large pair differs only slightly.
    largeNew.replace(100000, 7, "changed");
    write("large", large);
    write("large_new", largeNew);
    write("small", sampleContent());
    write("small_new", sampleContent() + "more");
    // Builds the patches for the apply cases first, so their runs only apply.
    ASSERT_EQ(run({"make", "large", "large_new", "large_patch"}).exitCode, 0);
    ASSERT_EQ(run({"make", "small", "small_new", "small_patch"}).exitCode, 0);

    const struct {
        QStringList arguments;
        bool large;
    } cases[] = {
        {{"pack", "large", "out"}, true},
        {{"make", "large", "large_new", "out"}, true},
        {{"apply", "large", "large_patch", "out"}, true},
        {{"explain", "large", "large_new"}, true},
        {{"pack", "small", "out"}, false},
        {{"make", "small", "small_new", "out"}, false},
        {{"apply", "small", "small_patch", "out"}, false},
    };
    for (const auto &c : cases) {
        const std::string what = c.arguments.join(' ').toStdString();
        const ToolRun piped = run(c.arguments);
        ASSERT_EQ(piped.exitCode, 0) << what;
        // With stderr as a pipe, no case may print anything to it, whatever its size.
        EXPECT_TRUE(piped.err.isEmpty()) << what << ": " << piped.err.toStdString();

        Terminal terminal;
        ASSERT_TRUE(terminal.IsOpen());
        QProcess process;
        process.setWorkingDirectory(m_Dir.path());
        // Sends the tool's stderr to the pseudo-terminal by its device name, so the tool sees a
        // terminal.
        process.setStandardErrorFile(terminal.Name());
        process.start(VXPATCH_TOOL, c.arguments);
        ASSERT_TRUE(process.waitForFinished(120000)) << what;
        EXPECT_EQ(process.exitCode(), 0) << what;
        const QByteArray shown = terminal.ReadAll();
        // The progress line starts with "vxpatch" and the command name, for example "vxpatch pack:
        // ".
        const QByteArray line = "vxpatch " + c.arguments.first().toUtf8() + ": ";
        if (c.large) {
            EXPECT_TRUE(shown.contains(line)) << what << ": " << shown.toStdString();
            // The line is cleared at the end, so the next output starts on a clean line.
            EXPECT_TRUE(shown.endsWith("\r\033[K")) << what;
        } else {
            // Small inputs show nothing, even on a terminal.
            EXPECT_TRUE(shown.isEmpty()) << what << ": " << shown.toStdString();
        }
    }
}

TEST_F(ToolTest, VerbosePrintsEngineRecords)
{
    write("garbage", "not a container at all");
    // -v works both before and after the command.
    for (const QStringList &arguments : {QStringList{"-v", "unpack", "garbage", "out"},
                                         QStringList{"unpack", "-v", "garbage", "out"}}) {
        const ToolRun result = run(arguments);
        // Unpacking a file that is not a container fails with exit code 1, and -v must show the
        // engine's ERROR record in the log line format.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains("|ERROR   |")) << result.err.toStdString();
    }
    // Without -v, the same failure prints no engine record.
    EXPECT_FALSE(run({"unpack", "garbage", "out"}).err.contains("|ERROR   |"));
}

// The format a patch or container is written in decides which updaters read it; info names it.
TEST_F(ToolTest, FormatOptionChoosesTheFormatAndInfoNamesIt)
{
    const QByteArray oldContent = sampleContent();
    QByteArray newContent = oldContent;
    // Replaces every "value" with "worth", so old and new differ on every line.
    newContent.replace("value", "worth");
    write("old", oldContent);
    write("new", newContent);
    const QString image = VX_SOURCE_DIR "/tests/fixtures/executables/elf_x64";
    const struct {
        QStringList make;
        QStringList pack;
        const char *patchInfo;
        const char *containerInfo;
    } cases[] = {
        {{"make", "old", "new", "patch"}, {"pack", "--aware", image, "packed"},
         "ensemble patch, format 2", "container, format 2, executable-aware"},
        {{"make", "--format", "2", "old", "new", "patch"},
         {"pack", "--format", "2", "--plain", "new", "packed"}, "ensemble patch, format 2",
         "container, format 1, plain"},
        {{"make", "--format", "1", "old", "new", "patch"},
         {"pack", "--format", "1", "--aware", image, "packed"},
         "ensemble patch, format 1", "container, format 1, executable-aware"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.make.join(' ').toStdString());
        const ToolRun made = run(c.make);
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        EXPECT_TRUE(run({"info", "patch"}).out.startsWith(c.patchInfo));
        const ToolRun applied = run({"apply", "old", "patch", "out"});
        ASSERT_EQ(applied.exitCode, 0) << applied.err.toStdString();
        EXPECT_EQ(read("out"), newContent);
        const ToolRun packed = run(c.pack);
        ASSERT_EQ(packed.exitCode, 0) << packed.err.toStdString();
        // info runs a second time only to print its output if the check fails.
        EXPECT_TRUE(run({"info", "packed"}).out.startsWith(c.containerInfo))
            << run({"info", "packed"}).out.toStdString();
    }
    const ToolRun executable = run({"info", image});
    // info on a bare executable names the element kind, its offset 0 and the format.
    EXPECT_TRUE(executable.out.startsWith("ELF_64_X64_PTR 0 ")) << executable.out.toStdString();
    EXPECT_TRUE(executable.out.contains(" format 2\n"));
}

// Two releases of each small x86-64 executable: the format chosen decides the reader of
// their images, and the patch kept with its elements rebuilds the new release. The ELF
// images of the second format are read with their pointer slots and again without, and the
// elements kept are of one reading or the other.
TEST_F(ToolTest, FormatChoosesTheX64ReaderAndThePatchApplies)
{
    const struct {
        const char *file;
        const char *format;
        const char *kind;
        std::set<std::string> keptKinds;
    } cases[] = {
        {"elf_x64", "2", "ELF_64_X64_PTR", {"ELF_64_X64_PTR", "ELF_64_X64_RIP"}},
        {"elf_x64", "1", "ELF_64_X64", {"ELF_64_X64"}},
        {"pe_x64.exe", "2", "WIN_32_X64_RIP", {"WIN_32_X64_RIP"}},
        {"pe_x64.exe", "1", "WIN_32_X64", {"WIN_32_X64"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.file) + " format " + c.format);
        const QString oldImage = QString(VX_SOURCE_DIR "/tests/fixtures/executables/") + c.file;
        const QString newImage = QString(VX_SOURCE_DIR "/tests/ensemble/fixtures/") + c.file;
        const QStringList options = {"--keep-elements", "--format", c.format};
        const ToolRun made = run(QStringList{"make"} + options + QStringList{oldImage, newImage, "patch"});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const ToolRun applied = run({"apply", oldImage, "patch", "out"});
        ASSERT_EQ(applied.exitCode, 0) << applied.err.toStdString();
        QFile newFile(newImage);
        ASSERT_TRUE(newFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(read("out"), newFile.readAll());

        const ToolRun explained = run(QStringList{"explain", "--json"} + options + QStringList{oldImage, newImage});
        ASSERT_EQ(explained.exitCode, 0) << explained.err.toStdString();
        const QJsonObject json = QJsonDocument::fromJson(explained.out.toUtf8()).object();
        for (const char *file : {"old", "new"}) {
            const QJsonArray elements = json[file].toObject()["elements"].toArray();
            ASSERT_EQ(elements.size(), 1) << file;
            EXPECT_EQ(elements[0].toObject()["format"].toString().toStdString(), c.kind) << file;
        }
        const QJsonObject kept = json["elements"].toArray()[0].toObject();
        EXPECT_TRUE(kept["kept"].toBool());
        // The kept element's format must be one of the kinds allowed for the case.
        EXPECT_EQ(c.keptKinds.count(kept["format"].toString().toStdString()), 1u);
        bool readTwice = false;
        for (const QJsonValue form : json["forms"].toArray())
            readTwice = readTwice || form.toObject()["without pointer slots"].toBool();
        // A form read without pointer slots must appear only in the case that allows two kinds.
        EXPECT_EQ(readTwice, c.keptKinds.size() == 2);
    }
}

// info says how a patch's body makes the new file, and whether the applier recomputes the
// page hashes of a code signature: the signed arm64 releases leave theirs to it.
TEST_F(ToolTest, InfoNamesThePatchFormAndRecomputedHashes)
{
    const QString first = VX_SOURCE_DIR "/tests/fixtures/executables/macho_arm64";
    const QString second = VX_SOURCE_DIR "/tests/ensemble/fixtures/macho_arm64";
    const struct {
        QStringList make;
        const char *info;
    } cases[] = {
        {{"make", first, second, "patch"},
         ", page hashes of 1 code directory recomputed\n"},
        {{"make", "--format", "1", first, second, "patch"}, "ensemble patch, format 1, elements\n"},
        {{"make", second, second, "patch"}, "ensemble patch, format 2, copies\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.make.join(' ').toStdString());
        const ToolRun made = run(c.make);
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        const ToolRun info = run({"info", "patch"});
        EXPECT_TRUE(info.out.endsWith(c.info)) << info.out.toStdString();
        // The operand third from the end of the make arguments is the old file, so the last case
        // applies the patch to the new release itself.
        const ToolRun applied = run({"apply", c.make[c.make.size() - 3], "patch", "out"});
        ASSERT_EQ(applied.exitCode, 0) << applied.err.toStdString();
        QFile expected(second);
        ASSERT_TRUE(expected.open(QIODevice::ReadOnly));
        // Every case must rebuild the second release exactly.
        EXPECT_TRUE(read("out") == expected.readAll());
    }
}

} // namespace
