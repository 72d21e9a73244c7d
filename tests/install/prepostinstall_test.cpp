// Install commands run as real child processes from the session temp dir. They arrive as
// downloaded files without an executable flag, exactly as the tests write them.
#include "installfixture.h"
#include "prepostinstallfunc.h"
#include "prepostinstalllisttaskspecification.h"

#include <QFile>
#include <QSignalSpy>

namespace {

// Adds to the install fixture a way to write shell scripts into the session temp dir and a way to
// run a command list through the real list task, returning what it told the user.
class InstallCommandTest : public InstallTest
{
public:
    // A shell script in the temp dir, written as a download leaves it: mode 0644.
    void script(const QString &name, const QByteArray &body)
    {
        // The shebang line lets /bin/sh run the body. Mode 0644 leaves the executable bit off, so
        // every passing case shows that the list task can start such a file.
        writeFile(temp(name), "#!/bin/sh\n" + body + "\n", 0644);
    }

    // The state pointer must be given. The reboot count is written only when a pointer is passed.
    QStringList runCommands(QList<InstallCommand> *commands, TaskState *state,
                            int *reboots = nullptr)
    {
        PrePostInstallListTaskSpecification task(commands, &m_Config, nullptr, 0.1);
        // The spy is attached before the run starts, so it counts every reboot request made while
        // the list runs.
        QSignalSpy rebootSpy(&task, &PrePostInstallListTaskSpecification::rebootWithConfirmation);
        const QStringList messages = runToEnd(&task);
        *state = task.m_State;
        if (reboots)
            *reboots = rebootSpy.count();
        return messages;
    }
};

TEST_F(InstallCommandTest, ExitCodesDecideByTheRequiredFlag)
{
    // Each case sets the script's exit and the command's required flag. In the reboot case, exit
    // 1010 reaches the task as 1010 & 255 = 242, and the task still reports a reboot.
    const struct {
        const char *name;
        QByteArray body;
        bool required;
        TaskState state;
        QString message;  // besides "Starting cmd"; empty for none
        int reboots;
    } cases[] = {
        {"success", "exit 0", true, TASK_FINISHED, "cmd completed sucessfully", 0},
        // The shell passes on 1010 as a process can: its low eight bits.
        {"reboot", "exit 1010", true, TASK_FINISHED, "cmd completed sucessfully, reboot required", 1},
        {"failure, required", "exit 1", true, TASK_FAILED, "Failed to complete cmd, exit code: 1", 0},
        {"failure, optional", "exit 1", false, TASK_FINISHED, "Failed to complete cmd, exit code: 1", 0},
        {"other code, required", "exit 2", true, TASK_FAILED, "", 0},
        {"other code, optional", "exit 2", false, TASK_FINISHED, "", 0},
        {"crash, required", "kill -SEGV $$", true, TASK_FAILED, "", 0},
        {"crash, optional", "kill -SEGV $$", false, TASK_FINISHED, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script("cmd", c.body);
        // Names the script relative to the temp dir, with no arguments and the case's required
        // flag.
        QList<InstallCommand> commands = {{"cmd", {}, c.required}};
        TaskState state;
        // Starts at -1, so a count that was never written shows up as a mismatch.
        int reboots = -1;
        const QStringList messages = runCommands(&commands, &state, &reboots);

        EXPECT_EQ(state, c.state);
        // Every run opens with these two lines, in this order.
        QStringList expected = {"Starting install condition", "Starting cmd"};
        if (!c.message.isEmpty())
            expected << c.message;
        // Joining both lists with '|' compares their order and their count in one readable string.
        EXPECT_EQ(messages.join('|'), expected.join('|'));
        EXPECT_EQ(reboots, c.reboots);
    }
}

TEST_F(InstallCommandTest, ArgumentsArriveWithDashesInFront)
{
    // $(dirname "$0") is the script's own folder, so the output lands in temp/tools whatever the
    // working directory is.
    script("tools/args", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/seen\"");
    const QString withDir = QString("target=") + m_InstallDir;
    QList<InstallCommand> commands = {{"tools/args", {withDir, "quiet", "two words"}, true}};
    TaskState state;
    runCommands(&commands, &state);

    ASSERT_EQ(state, TASK_FINISHED);
    // Each argument arrives as its own line with "--" in front. For example "quiet" becomes
    // "--quiet", and "two words" stays one argument despite its space.
    EXPECT_EQ(readFile(temp("tools/seen")),
              ("--" + withDir + "\n--quiet\n--two words\n").toUtf8());
}

TEST_F(InstallCommandTest, MissingProgramFailsToStart)
{
    for (bool required : {true, false}) {
        SCOPED_TRACE(required ? "required" : "optional");
        QList<InstallCommand> commands = {{"absent", {}, required}};
        TaskState state;
        const QStringList messages = runCommands(&commands, &state);

        EXPECT_EQ(state, required ? TASK_FAILED : TASK_FINISHED);
        // The third message, after the two opening lines, is the start failure.
        ASSERT_EQ(messages.size(), 3);
        EXPECT_TRUE(messages[2].startsWith("Failed to start absent: ")) << qPrintable(messages[2]);
    }
}

// Commands run one after another: a required failure stops those behind it, an optional one
// does not.
TEST_F(InstallCommandTest, FirstRequiredFailureStopsTheList)
{
    script("fails", "exit 3");
    script("marks", "touch \"$(dirname \"$0\")/ran\"");
    // The optional failure comes first, so the required marker behind it must still run.
    QList<InstallCommand> commands = {{"fails", {}, false}, {"marks", {}, true}};
    TaskState state;
    runCommands(&commands, &state);
    EXPECT_EQ(state, TASK_FINISHED);
    EXPECT_TRUE(QFile::exists(temp("ran")));

    // Removing the marker means the next check reflects only the second run.
    QFile::remove(temp("ran"));
    commands = {{"fails", {}, true}, {"marks", {}, true}};
    runCommands(&commands, &state);
    EXPECT_EQ(state, TASK_FAILED);
    EXPECT_FALSE(QFile::exists(temp("ran")));
}

// A command that never ends would hold the update forever; past its time it is stopped.
TEST_F(InstallCommandTest, CommandPastItsTimeIsStopped)
{
    // The limit is a static setting shared by every test, so it is set back to 30 * 60 * 1000 at
    // the end.
    PrePostInstallFunc::setRunTimeLimit(300);
    // exec replaces the shell with sleep under the same pid, so the pid file names the very
    // process that must be stopped.
    script("hangs", "echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 60");
    for (bool required : {true, false}) {
        SCOPED_TRACE(required ? "required" : "optional");
        QList<InstallCommand> commands = {{"hangs", {}, required}};
        TaskState state;
        const QStringList messages = runCommands(&commands, &state);

        EXPECT_EQ(state, required ? TASK_FAILED : TASK_FINISHED);
        ASSERT_EQ(messages.size(), 3);
        EXPECT_TRUE(messages[2].startsWith("Failed to run hangs: ")) << qPrintable(messages[2]);
        const QByteArray pid = readFile(temp("pid")).trimmed();
        // /proc/<pid> exists only while that process lives, so its absence shows the task ended
        // the command rather than leaving it running.
        EXPECT_FALSE(QFile::exists("/proc/" + pid)) << "the command still runs";
    }
    PrePostInstallFunc::setRunTimeLimit(30 * 60 * 1000);
}

TEST_F(InstallCommandTest, EmptyListFinishesWithoutAWord)
{
    QList<InstallCommand> commands;
    TaskState state;
    // An empty list says nothing at all, not even the opening lines.
    EXPECT_EQ(runCommands(&commands, &state), QStringList());
    EXPECT_EQ(state, TASK_FINISHED);
}

} // namespace
