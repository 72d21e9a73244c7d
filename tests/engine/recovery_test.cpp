// The start of the program undoes an install that a kill cut short: found through the
// session record, or, when step one's end took the record, through a journal that names
// this installation. Journals of other installations sharing the temp folder are not touched.
#include "configuration.h"
#include "installjournal.h"
#include "scriptedengine.h"
#include "sessionfixture.h"
#include "support/treesnapshot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace enginetest;

namespace {

QByteArray enc(const QString &path) { return QUrl::toPercentEncoding(path); }

class RecoveryTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        write(contents() + "MacOS/vx3client_mac", "version 1 program");
        write(contents() + "Resources/strings.txt", "version 1 strings");
        m_Before = vxtest::snapshotTree(contents(), vxtest::Times::Ignore);
    }

    // The state a kill leaves: one original set aside, its new version half written, a new
    // folder with a new file; the journal names all of it.
    void interruptInstall(const QString &sessionDir, const QString &installDir)
    {
        const QString program = installDir + "MacOS/vx3client_mac";
        const QString aside = program + ".vxaside-7";
        ASSERT_TRUE(QFile::rename(program, aside));
        write(program, "half of version 2");
        write(installDir + "PlugIns/new.dylib", "new");
        write(InstallJournal::pathFor(sessionDir),
              "VXJOURNAL 1\nD " + enc(installDir + "PlugIns") + "\nR " + enc(program) + ' ' + enc(aside)
                  + "\nC " + enc(program) + "\nC " + enc(installDir + "PlugIns/new.dylib") + '\n');
    }

    // The session record lives in the tree too; it is the engine's, not the install's.
    std::string changes() const
    {
        vxtest::TreeSnapshot now = vxtest::snapshotTree(contents(), vxtest::Times::Ignore);
        now.remove("SharedSupport/update.ini");
        return vxtest::treeDifferences(m_Before, now);
    }

    vxtest::TreeSnapshot m_Before;
};

TEST_F(RecoveryTest, InterruptedInstallIsUndoneAtStart)
{
    const struct {
        const char *name;
        bool recorded;  // the session record names the session, or only the journal is left
    } cases[] = {{"through the session record", true}, {"through the journal alone", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = temp() + "/voxtrel_temp_4";
        QFile::remove(sessionFile());
        if (c.recorded)
            recordSession(7, dir);
        QDir().mkpath(dir);
        ASSERT_NO_FATAL_FAILURE(interruptInstall(dir, contents()));
        write(dir + "/download.bin", "fetched before the kill");

        ScriptedEngine engine(&m_Configuration, nullptr);
        EngineRecorder rec(&engine);
        engine.recoverInterruptedInstall();
        EXPECT_EQ(changes(), "");
        EXPECT_EQ(rec.messages, QStringList{"An interrupted update was undone"});
        EXPECT_FALSE(QFile::exists(InstallJournal::pathFor(dir)));
        // The downloads stay for the session to go on with.
        EXPECT_EQ(read(dir + "/download.bin"), "fetched before the kill");
        QDir(dir).removeRecursively();
    }
}

// A folder the undo must remove holds a file nobody recorded: the undo cannot complete, so
// the journal keeps the rest, the user is told, and a start of another version does not
// sweep that session away with the only record of what is still set aside.
TEST_F(RecoveryTest, UndoThatCannotCompleteKeepsTheJournalAndTheSession)
{
    const QString dir = temp() + "/voxtrel_temp_0";
    recordSession(6, dir);
    ASSERT_NO_FATAL_FAILURE(interruptInstall(dir, contents()));
    write(contents() + "PlugIns/foreign.txt", "not ours");

    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    engine.recoverInterruptedInstall();
    ASSERT_EQ(rec.messages.size(), 2);
    EXPECT_TRUE(rec.messages[0].contains("PlugIns")) << rec.messages[0].toStdString();
    EXPECT_EQ(rec.messages[1], "An interrupted update could not be undone completely; the next start tries again");
    const QByteArray left = read(InstallJournal::pathFor(dir));
    EXPECT_TRUE(left.contains("D ")) << left.constData();
    EXPECT_FALSE(left.contains("C ")) << left.constData();
    EXPECT_EQ(read(contents() + "MacOS/vx3client_mac"), "version 1 program");

    EXPECT_FALSE(engine.initialize());
    ASSERT_EQ(rec.errors.size(), 1);
    EXPECT_TRUE(rec.errors[0].contains(dir)) << rec.errors[0].toStdString();
    EXPECT_TRUE(QFile::exists(InstallJournal::pathFor(dir)));
    EXPECT_EQ(sessionValue("version"), "6");

    // Once the obstacle is gone, the next start finishes the undo.
    QFile::remove(contents() + "PlugIns/foreign.txt");
    engine.recoverInterruptedInstall();
    EXPECT_EQ(rec.messages.last(), "An interrupted update was undone");
    EXPECT_EQ(changes(), "");
}

// Another client bundle on the same machine, interrupted the same way: its journal is not
// this start's business, and nothing is said about it.
TEST_F(RecoveryTest, JournalOfAnotherInstallationIsLeftAlone)
{
    const QString other = m_Root.path() + "/Other.app/Contents/";
    write(other + "MacOS/vx3client_mac", "other program");
    const QString dir = temp() + "/voxtrel_temp_1";
    QDir().mkpath(dir);
    ASSERT_NO_FATAL_FAILURE(interruptInstall(dir, other));
    const QByteArray journal = read(InstallJournal::pathFor(dir));

    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    engine.recoverInterruptedInstall();
    EXPECT_TRUE(rec.messages.isEmpty());
    EXPECT_EQ(read(InstallJournal::pathFor(dir)), journal);
    EXPECT_TRUE(QFileInfo::exists(other + "MacOS/vx3client_mac.vxaside-7"));
}

// A temp folder that does not exist has an empty path, and every name in it would then be
// read, written or searched at the root of the disk or in the current folder. Without one the
// start finds no files of a session anywhere.
TEST_F(RecoveryTest, MissingTempFolderIsNotTakenForAnotherFolder)
{
    const QString here = m_Root.path() + "/current";
    QDir().mkpath(here + "/voxtrel_temp_0");
    ASSERT_NO_FATAL_FAILURE(interruptInstall(here + "/voxtrel_temp_0", contents()));
    const QByteArray journal = read(InstallJournal::pathFor(here + "/voxtrel_temp_0"));
    const QString oldCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(here));
    qputenv("TMPDIR", (m_Root.path() + "/no-such-tmp").toUtf8());

    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    engine.recoverInterruptedInstall();
    EXPECT_TRUE(rec.messages.isEmpty());
    EXPECT_EQ(read(InstallJournal::pathFor(here + "/voxtrel_temp_0")), journal);
    EXPECT_EQ(Configuration::argsFilePath(), "");
    EXPECT_EQ(Configuration::tempFile("vx3_force_update"), "");
    QDir::setCurrent(oldCurrent);
}

} // namespace
