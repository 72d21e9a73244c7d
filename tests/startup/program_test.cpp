// The built update program, started from inside a client bundle tree of its own with its own
// temp folder: what it writes, removes and returns.
#include "lockholder.h"
#include "support/childsanitizers.h"
#include "support/eventloop.h"
#include "support/treesnapshot.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Holds what one run of a program produced, collected by runProgram.
struct Outcome {
    int exitCode = -1;
    bool stopped = false; // the test stopped it
    QByteArray console;
    // Filled by readLog after the run ends.
    QStringList log; // lines of the one run-log file, empty if there is none
};

// Each test gets its own root holding tmp and
// Client.app/Contents/SharedSupport/update.app/Contents/MacOS/update, copied from the build, so
// the program runs from inside a bundle tree of its own.
class UpdaterProgram : public ::testing::Test {
protected:
    UpdaterProgram()
    {
        QDir().mkpath(tempDir());
        QDir().mkpath(macos());
        QFile::copy(QStringLiteral(VX_BINARY_DIR "/update.app/Contents/MacOS/update"), macos() + "/update");
    }

    QString tempDir() const { return root.path() + "/tmp"; }
    QString sharedSupport() const { return root.path() + "/Client.app/Contents/SharedSupport"; }
    QString macos() const { return sharedSupport() + "/update.app/Contents/MacOS"; }
    QString logDir() const { return tempDir() + "/voxtrel_update_log"; }

    void write(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // An empty marker file in the temp dir turns logging on, as SilentWithoutTheMarker and
    // WithTheMarkerEveryLineIsLogged show.
    void enableLog() { write(tempDir() + "/vx3_update_log", ""); }

    // Runs the program until it ends by itself or `until` holds, then stops it: once started,
    // the update shows its window and waits for the user at its end.
    Outcome run(const QStringList &args, const std::function<bool()> &until = {},
                const QString &locale = QStringLiteral("C"))
    {
        return runProgram(macos() + "/update", args, until, locale);
    }

    // Polls every 50 ms until the program ends, `until` holds, or 20 seconds pass. If it has not
    // ended, the program is killed and `stopped` is set, and because a kill is no normal exit,
    // exitCode stays -1.
    Outcome runProgram(const QString &program, const QStringList &args, const std::function<bool()> &until,
                       const QString &locale = QStringLiteral("C"))
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // TMPDIR puts the log, the argument file and session folders inside the test's root. The
        // offscreen platform lets the window open without a display. LANG and LC_ALL choose the
        // message language.
        env.insert("TMPDIR", tempDir());
        env.insert("VX3_CONFIG_DIR", root.path() + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LANG", locale);
        env.insert("LC_ALL", locale);
        vxtest::passSanitizerSettings(env, root.path());
        process.setProcessEnvironment(env);
        // Merged channels make `console` hold stdout and stderr together, so an empty console
        // means the program printed nothing at all.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        Outcome outcome;
        QElapsedTimer clock;
        clock.start();
        bool ended = false;
        // `ended` is assigned inside the condition, so after the loop it records whether the
        // program finished by itself.
        while (!(ended = process.waitForFinished(50)) && clock.elapsed() < 20000) {
            if (until && until())
                break;
        }
        if (!ended) {
            process.kill();
            process.waitForFinished();
            outcome.stopped = true;
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.console = process.readAll();
        outcome.log = readLog();
        return outcome;
    }

    // Returns lines only when the log folder holds exactly one file; none or several give an empty
    // list.
    QStringList readLog() const
    {
        const QStringList files = QDir(logDir()).entryList(QDir::Files);
        if (files.size() != 1)
            return {};
        QFile file(logDir() + "/" + files.first());
        file.open(QIODevice::ReadOnly);
        return QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    std::function<bool()> logHas(const QString &text) const
    {
        // Re-reads the log on every poll; `text` is captured by value so the check outlives the
        // caller's string.
        return [this, text] { return !readLog().filter(text).isEmpty(); };
    }

    // The session the engine recorded once it had initialised.
    QString sessionValue(const QString &key) const
    {
        // Reads the [current] group of update.ini beside update.app; an absent key gives an empty
        // string.
        return QSettings(sharedSupport() + "/update.ini", QSettings::IniFormat).value("current/" + key).toString();
    }

    std::function<bool()> sessionRecorded() const
    {
        return [this] { return !sessionValue("version").isEmpty(); };
    }

    QTemporaryDir root;
};

TEST_F(UpdaterProgram, SilentWithoutTheMarker)
{
    // Stops once the session is recorded; without the marker there is no console output and no log
    // folder.
    const Outcome outcome = run({"client_macosx", "123"}, sessionRecorded());
    EXPECT_EQ(sessionValue("version"), "123");
    EXPECT_EQ(outcome.console, QByteArray());
    EXPECT_FALSE(QFileInfo::exists(logDir()));
}

TEST_F(UpdaterProgram, WithTheMarkerEveryLineIsLogged)
{
    enableLog();
    const Outcome outcome = run({"client_macosx", "123"}, logHas("Update engine initialized"));
    EXPECT_EQ(outcome.console, QByteArray());
    ASSERT_FALSE(outcome.log.isEmpty());
    // Each line must be a timestamp with milliseconds, a tab-pipe-tab separator, one of three
    // levels, and the same separator again.
    const QRegularExpression format("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d:\\d{3}\t\\|\t(Debug|Warning|Info)\t\\|\t");
    for (const QString &line : outcome.log)
        EXPECT_TRUE(format.match(line).hasMatch()) << line.toStdString();
    EXPECT_EQ(outcome.log.filter("\tVoxtrel updater started").size(), 1);
    EXPECT_EQ(outcome.log.filter("\tRemoving old files done").size(), 1);
    EXPECT_EQ(outcome.log.filter("Update ini check #2 in INSTALL").size(), 1);
    EXPECT_EQ(outcome.log.filter("Update engine initialized").size(), 1);
    EXPECT_EQ(outcome.log.filter("initialize modifying update.ini 0").size(), 1);
}

TEST_F(UpdaterProgram, HelpPrintsUsageAndTouchesNothing)
{
    enableLog();
    write(sharedSupport() + "/_old_update", "x");
    // No `until` is given: --help must end by itself within the 20 seconds.
    const Outcome outcome = run({"--help"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.console.startsWith("Usage: update"));
    EXPECT_TRUE(QFileInfo::exists(sharedSupport() + "/_old_update"));
    EXPECT_FALSE(QFileInfo::exists(logDir()));
}

struct Refusal {
    const char *name;
    QStringList args;
    QByteArray updateIni;
    const char *text;
};

class RefusedStart : public UpdaterProgram, public ::testing::WithParamInterface<Refusal>
{
};

// The error box waits for the user; what matters here is that the refusal is reported and
// no update starts behind it: an invalid proxy must not be bypassed by a direct connection.
TEST_P(RefusedStart, StartsNoUpdateBehindTheErrorBox)
{
    enableLog();
    // An empty updateIni writes an empty update.ini.
    write(sharedSupport() + "/update.ini", GetParam().updateIni);
    QElapsedTimer clock;
    clock.start();
    const auto refused = logHas(GetParam().text);
    // Past the window's start delay, an update would have begun.
    const Outcome outcome = run(GetParam().args, [&] { return clock.elapsed() > 3000 && refused(); });
    // The error box keeps the program running, so the test must have killed it.
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.log.filter(GetParam().text).size(), 1);
    EXPECT_TRUE(sessionValue("version").isEmpty());
    EXPECT_TRUE(outcome.log.filter("Update engine initialized").isEmpty());
    EXPECT_TRUE(outcome.log.filter("Starting update").isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    UpdaterProgram, RefusedStart,
    ::testing::Values(Refusal{"VersionNotANumber", {"client_macosx", "abc"}, "", "Invalid version nr (abc)"},
                      Refusal{"ProxyWithoutHost", {"client_macosx", "123"}, "[update]\nproxy=http://:3128\n",
                              "'http://:3128' is an invalid proxy specification"}),
    [](const auto &info) { return std::string(info.param.name); });

// Another process holds the installation (the flock(1) tool stands in for the updater at
// work): a second updater says so and leaves the installation, its leftovers, the session,
// its journal and update.ini exactly as they were.
TEST_F(UpdaterProgram, SecondUpdaterTouchesNothing)
{
    if (!LockHolder::available())
        GTEST_SKIP() << "flock(1) is not installed";
    enableLog();
    const QString session = tempDir() + "/voxtrel_temp_0";
    // The journal names new.txt by its percent-encoded path, as the updater would have written it.
    write(session + "/install.journal", "VXJOURNAL 1\nC " + QUrl::toPercentEncoding(sharedSupport() + "/new.txt") + "\n");
    write(sharedSupport() + "/new.txt", "the first updater's");
    write(sharedSupport() + "/_old_update", "x");
    write(sharedSupport() + "/update.ini", "[current]\nversion=123\ndir=" + session.toUtf8() + "\nvx3dir="
                                                + sharedSupport().toUtf8() + "/../\ntype=client_macosx\n");
    // Times::Compare makes even a changed timestamp count as a difference.
    const vxtest::TreeSnapshot before = vxtest::snapshotTree(root.path() + "/Client.app", vxtest::Times::Compare);
    const vxtest::TreeSnapshot sessionBefore = vxtest::snapshotTree(session, vxtest::Times::Compare);
    LockHolder holder;
    ASSERT_TRUE(holder.start(root.path() + "/Client.app/Contents"));

    const Outcome outcome = run({"client_macosx", "123"}, logHas("is already running"));
    // The holder is stopped before the checks so a failing assert does not leave it running.
    holder.stop();
    EXPECT_EQ(outcome.log.filter(QString("An update of %1/Client.app is already running").arg(root.path())).size(), 1)
        << outcome.log.join('\n').toStdString();
    EXPECT_TRUE(outcome.log.filter("Removing old files done").isEmpty());
    EXPECT_EQ(vxtest::treeDifferences(before, vxtest::snapshotTree(root.path() + "/Client.app", vxtest::Times::Compare)), "");
    EXPECT_EQ(vxtest::treeDifferences(sessionBefore, vxtest::snapshotTree(session, vxtest::Times::Compare)), "");
}

// The new updater that step one starts from its session folder waits while step one still
// holds the installation, and goes on once it lets go.
TEST_F(UpdaterProgram, StepTwoWaitsForStepOneToLetGo)
{
    if (!LockHolder::available())
        GTEST_SKIP() << "flock(1) is not installed";
    enableLog();
    const QString session = tempDir() + "/voxtrel_temp_0";
    // The copy of the updater inside the session folder plays the new updater that step one
    // starts.
    const QString newUpdater = session + "/SharedSupport/update.app/Contents/MacOS/update";
    QDir().mkpath(QFileInfo(newUpdater).path());
    ASSERT_TRUE(QFile::copy(macos() + "/update", newUpdater));
    write(session + "/SharedSupport/update.ini", "[current]\nversion=123\ndir=" + session.toUtf8() + "\nvx3dir="
                                                     + sharedSupport().toUtf8() + "/../\ntype=client_macosx\n");
    // The argument file names the update type and the version that the session's update.ini
    // records.
    write(tempDir() + "/vx3clientupdateargs", "--clientupdate\nclient_macosx\n123\n#\n");
    LockHolder holder;
    ASSERT_TRUE(holder.start(root.path() + "/Client.app/Contents"));

    bool released = false;
    const Outcome outcome = runProgram(newUpdater, {}, [&] {
        // The lock is released once, after the start is logged; the run then waits for the session
        // message.
        if (!released && !readLog().filter("Voxtrel updater started").isEmpty()) {
            // Still waiting: nothing of the session has been looked at yet.
            EXPECT_TRUE(readLog().filter("Removing old files done").isEmpty());
            holder.stop();
            released = true;
        }
        return !readLog().filter("Previous update session for v. 123 found").isEmpty();
    });
    EXPECT_TRUE(released);
    EXPECT_TRUE(outcome.log.filter("already running").isEmpty());
    EXPECT_EQ(outcome.log.filter("Previous update session for v. 123 found").size(), 1) << outcome.log.join('\n').toStdString();
}

TEST_F(UpdaterProgram, MessagesFollowTheSystemLanguage)
{
    enableLog();
    const QString built = QStringLiteral(VX_BINARY_DIR "/translations/");
    QDir().mkpath(sharedSupport() + "/translations");
    ASSERT_TRUE(QFile::copy(built + "update_de.qm", sharedSupport() + "/translations/update_de.qm"));
    // The German translation copied into SharedSupport/translations is chosen by the de_DE.UTF-8
    // locale, so the refusal is logged in German.
    const Outcome outcome = run({"client_macosx", "abc"}, logHas("abc"), "de_DE.UTF-8");
    EXPECT_EQ(outcome.log.filter(QString::fromUtf8("Ungültige Versionsnummer (abc)")).size(), 1);
}

TEST_F(UpdaterProgram, LeftoversAreRemovedAtStart)
{
    enableLog();
    write(sharedSupport() + "/_old_update", "x");
    write(sharedSupport() + "/update", "x");
    write(sharedSupport() + "/old/_old_libqgif.so", "x");
    write(sharedSupport() + "/imageformats/_old_libqjpeg.so", "x");
    const Outcome outcome = run({"client_macosx", "123"}, logHas("Removing old files done"));
    EXPECT_FALSE(QFileInfo::exists(sharedSupport() + "/_old_update"));
    // Only names with the _old_ prefix go: "update" stays, and the "imageformats" folder stays
    // once its _old_ file is removed.
    EXPECT_TRUE(QFileInfo::exists(sharedSupport() + "/update"));
    EXPECT_FALSE(QFileInfo::exists(sharedSupport() + "/old"));
    EXPECT_FALSE(QFileInfo::exists(sharedSupport() + "/imageformats/_old_libqjpeg.so"));
    EXPECT_TRUE(QFileInfo::exists(sharedSupport() + "/imageformats"));
    // Three removals are logged for the three _old_ files.
    EXPECT_EQ(outcome.log.filter("Remove old file:").size(), 3);
    EXPECT_EQ(outcome.log.filter(QRegularExpression("Remove old file: \"/.*/_old_update\"$")).size(), 1);
}

TEST_F(UpdaterProgram, ArgumentFileStartsStepTwo)
{
    enableLog();
    // The argument file holds --clientupdate, the type, the version number and a version text, one
    // per line.
    write(tempDir() + "/vx3clientupdateargs", "--clientupdate\nclient_macosx\n12345\n3.5.3\n");
    const Outcome outcome = run({}, sessionRecorded());
    EXPECT_EQ(sessionValue("version"), "12345");
    EXPECT_EQ(sessionValue("type"), "client_macosx");
    EXPECT_EQ(outcome.log.filter("initialize modifying update.ini 1").size(), 1);
    // The argument file is still there after step two has read it.
    EXPECT_TRUE(QFileInfo::exists(tempDir() + "/vx3clientupdateargs"));
}

TEST_F(UpdaterProgram, AlphaChannelFromTheFileNextToTheUpdater)
{
    enableLog();
    write(sharedSupport() + "/update.ini", "[Channel]\nalpha=http://alpha.voxtrel.example/img\nalphaRevno=77\n");
    const Outcome outcome = run({}, sessionRecorded());
    EXPECT_EQ(outcome.log.filter("Found INSTALL/update.ini").size(), 1);
    // The channel URL from update.ini is logged with a trailing slash added.
    EXPECT_EQ(outcome.log.filter("Alpha channel detected, URL = \"http://alpha.voxtrel.example/img/\"").size(), 1);
    EXPECT_EQ(sessionValue("version"), "77");
    // The alphaRevno value becomes the session's version, and the type is update_macosx although
    // no arguments were given.
    EXPECT_EQ(sessionValue("type"), "update_macosx");
}

} // namespace
