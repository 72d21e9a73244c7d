#include "toolrunner.h"

#include <QDir>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

using tooltest::ToolRun;
using tooltest::ToolTest;

namespace {

QByteArray sampleContent()
{
    QByteArray content;
    for (int i = 0; i < 5000; ++i)
        content += "entry " + QByteArray::number(i * 31 % 977) + " value\n";
    return content;
}

TEST_F(ToolTest, HelpListsTheCommandsAndSucceeds)
{
    const ToolRun overview = run({"--help"});
    EXPECT_EQ(overview.exitCode, 0);
    for (const char *command : {"pack", "unpack", "diff", "patch"})
        EXPECT_TRUE(overview.out.contains(command)) << command;
    const ToolRun pack = run({"pack", "--help"});
    EXPECT_EQ(pack.exitCode, 0);
    EXPECT_TRUE(pack.out.contains("[--plain] IN OUT"));
}

TEST_F(ToolTest, UsageErrorsExitWithTwoAndWriteNothing)
{
    write("in", "data");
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
    };
    for (const QStringList &arguments : cases) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_FALSE(result.err.isEmpty());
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
        EXPECT_LT(read("packed").size(), content.size() / 4);
        const ToolRun unpacked = run({"unpack", "packed", "out"});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
        EXPECT_EQ(read("out"), content);
        EXPECT_EQ(QDir(m_Dir.path()).entryList(QDir::Files).size(), 3);
    }
}

TEST_F(ToolTest, DiffThenPatchRebuildsTheNewFileInEveryForm)
{
    const QByteArray newContent = sampleContent();
    const QByteArray oldContent = newContent.left(20000) + "changed" + newContent.mid(30000);
    write("new", newContent);
    write("old", oldContent);
    write("empty", "");
    for (const char *old : {"old", "empty"}) {
        for (const char *method : {"0", "1", "2"}) {
            for (const QStringList &header : {QStringList{}, QStringList{"--header"}}) {
                const std::string what = std::string(old) + " method " + method + " " + header.join("").toStdString();
                const ToolRun made = run(QStringList{"diff", "--method", method} + header
                                         + QStringList{old, "new", "diff"});
                ASSERT_EQ(made.exitCode, 0) << what << made.err.toStdString();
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
        const ToolRun made = run(QStringList{"make"} + c.options + QStringList{oldImage, newImage, "patch"});
        ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
        EXPECT_TRUE(made.out.contains(c.report)) << made.out.toStdString();
        const ToolRun applied = run({"apply", oldImage, "patch", "out"});
        ASSERT_EQ(applied.exitCode, 0) << applied.out.toStdString();
        EXPECT_EQ(read("out"), expected);
    }
}

// A terminal for the tool's stderr: what the tool writes there stays readable from the other
// side once it has ended.
class Terminal {
public:
    Terminal()
    {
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
    bool IsOpen() const { return m_Slave >= 0; }
    const QString &Name() const { return m_Name; }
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
    while (large.size() <= 5 * 1024 * 1024)
        large += sampleContent();
    QByteArray largeNew = large;
    largeNew.replace(100000, 7, "changed");
    write("large", large);
    write("large_new", largeNew);
    write("small", sampleContent());
    write("small_new", sampleContent() + "more");
    ASSERT_EQ(run({"make", "large", "large_new", "large_patch"}).exitCode, 0);
    ASSERT_EQ(run({"make", "small", "small_new", "small_patch"}).exitCode, 0);

    const struct {
        QStringList arguments;
        bool large;
    } cases[] = {
        {{"pack", "large", "out"}, true},
        {{"make", "large", "large_new", "out"}, true},
        {{"apply", "large", "large_patch", "out"}, true},
        {{"pack", "small", "out"}, false},
        {{"make", "small", "small_new", "out"}, false},
        {{"apply", "small", "small_patch", "out"}, false},
    };
    for (const auto &c : cases) {
        const std::string what = c.arguments.join(' ').toStdString();
        const ToolRun piped = run(c.arguments);
        ASSERT_EQ(piped.exitCode, 0) << what;
        EXPECT_TRUE(piped.err.isEmpty()) << what << ": " << piped.err.toStdString();

        Terminal terminal;
        ASSERT_TRUE(terminal.IsOpen());
        QProcess process;
        process.setWorkingDirectory(m_Dir.path());
        process.setStandardErrorFile(terminal.Name());
        process.start(VXPATCH_TOOL, c.arguments);
        ASSERT_TRUE(process.waitForFinished(120000)) << what;
        EXPECT_EQ(process.exitCode(), 0) << what;
        const QByteArray shown = terminal.ReadAll();
        const QByteArray line = "vxpatch " + c.arguments.first().toUtf8() + ": ";
        if (c.large) {
            EXPECT_TRUE(shown.contains(line)) << what << ": " << shown.toStdString();
            // The line is cleared at the end, so the next output starts on a clean line.
            EXPECT_TRUE(shown.endsWith("\r\033[K")) << what;
        } else {
            EXPECT_TRUE(shown.isEmpty()) << what << ": " << shown.toStdString();
        }
    }
}

TEST_F(ToolTest, VerbosePrintsEngineRecords)
{
    write("garbage", "not a container at all");
    for (const QStringList &arguments : {QStringList{"-v", "unpack", "garbage", "out"},
                                         QStringList{"unpack", "-v", "garbage", "out"}}) {
        const ToolRun result = run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_TRUE(result.err.contains("|ERROR   |")) << result.err.toStdString();
    }
    EXPECT_FALSE(run({"unpack", "garbage", "out"}).err.contains("|ERROR   |"));
}

} // namespace
