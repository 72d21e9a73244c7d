// The built update program, started from inside a client bundle tree of its own with its own
// temp folder: what it writes, removes and returns.
#include "support/childsanitizers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

struct Outcome {
    int exitCode = -1;
    bool stopped = false; // the test stopped it
    QByteArray console;
    QStringList log; // lines of the one run-log file, empty if there is none
};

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

    void enableLog() { write(tempDir() + "/vx3_update_log", ""); }

    // Runs the program until it ends by itself or `until` holds, then stops it: once started,
    // the update shows its window and waits for the user at its end.
    Outcome run(const QStringList &args, const std::function<bool()> &until = {},
                const QString &locale = QStringLiteral("C"))
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", tempDir());
        env.insert("VX3_CONFIG_DIR", root.path() + "/config");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LANG", locale);
        env.insert("LC_ALL", locale);
        vxtest::passSanitizerSettings(env, root.path());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(macos() + "/update", args);
        Outcome outcome;
        QElapsedTimer clock;
        clock.start();
        bool ended = false;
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
        return [this, text] { return !readLog().filter(text).isEmpty(); };
    }

    // The session the engine recorded once it had initialised.
    QString sessionValue(const QString &key) const
    {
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
    const Outcome outcome = run({"--help"});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_TRUE(outcome.console.startsWith("Usage: update"));
    EXPECT_TRUE(QFileInfo::exists(sharedSupport() + "/_old_update"));
    EXPECT_FALSE(QFileInfo::exists(logDir()));
}

// The error box waits for the user; what matters here is that the refusal is reported and
// no update starts behind it.
TEST_F(UpdaterProgram, RefusedCommandLineStartsNoUpdate)
{
    enableLog();
    QElapsedTimer clock;
    clock.start();
    const auto refused = logHas("Invalid version nr (abc)");
    // Past the window's start delay, an update would have begun.
    const Outcome outcome = run({"client_macosx", "abc"}, [&] { return clock.elapsed() > 3000 && refused(); });
    EXPECT_TRUE(outcome.stopped);
    EXPECT_EQ(outcome.log.filter("Invalid version nr (abc)").size(), 1);
    EXPECT_TRUE(sessionValue("version").isEmpty());
    EXPECT_TRUE(outcome.log.filter("onStartUpdate").isEmpty());
}

TEST_F(UpdaterProgram, MessagesFollowTheSystemLanguage)
{
    enableLog();
    const QString built = QStringLiteral(VX_BINARY_DIR "/translations/");
    QDir().mkpath(sharedSupport() + "/translations");
    ASSERT_TRUE(QFile::copy(built + "update_de.qm", sharedSupport() + "/translations/update_de.qm"));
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
    EXPECT_TRUE(QFileInfo::exists(sharedSupport() + "/update"));
    EXPECT_FALSE(QFileInfo::exists(sharedSupport() + "/old"));
    EXPECT_FALSE(QFileInfo::exists(sharedSupport() + "/imageformats/_old_libqjpeg.so"));
    EXPECT_TRUE(QFileInfo::exists(sharedSupport() + "/imageformats"));
    EXPECT_EQ(outcome.log.filter("Remove old file:").size(), 3);
    EXPECT_EQ(outcome.log.filter(QRegularExpression("Remove old file: \"/.*/_old_update\"$")).size(), 1);
}

TEST_F(UpdaterProgram, ArgumentFileStartsStepTwo)
{
    enableLog();
    write(tempDir() + "/vx3clientupdateargs", "--clientupdate\nclient_macosx\n12345\n3.5.3\n");
    const Outcome outcome = run({}, sessionRecorded());
    EXPECT_EQ(sessionValue("version"), "12345");
    EXPECT_EQ(sessionValue("type"), "client_macosx");
    EXPECT_EQ(outcome.log.filter("initialize modifying update.ini 1").size(), 1);
    EXPECT_TRUE(QFileInfo::exists(tempDir() + "/vx3clientupdateargs"));
}

TEST_F(UpdaterProgram, AlphaChannelFromTheFileNextToTheUpdater)
{
    enableLog();
    write(sharedSupport() + "/update.ini", "[Channel]\nalpha=http://alpha.voxtrel.example/img\nalphaRevno=77\n");
    const Outcome outcome = run({}, sessionRecorded());
    EXPECT_EQ(outcome.log.filter("Found INSTALL/update.ini").size(), 1);
    EXPECT_EQ(outcome.log.filter("Alpha channel detected, URL = \"http://alpha.voxtrel.example/img/\"").size(), 1);
    EXPECT_EQ(sessionValue("version"), "77");
    EXPECT_EQ(sessionValue("type"), "update_macosx");
}

} // namespace
