// Starting the next program after an update: the argument file and start script of the new
// updater, and the client bundle, each started through the bundle opener beside the program.
#include "bundlefixture.h"
#include "processtools.h"
#include "support/eventloop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace bundletest;

namespace {

class ProcessToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir().mkpath(temp());
        m_OldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp().toUtf8());
    }
    void TearDown() override { qputenv("TMPDIR", m_OldTmp); }

    QString temp() const { return m_Root.path() + "/tmp"; }
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_Root;
    QByteArray m_OldTmp;
};

TEST_F(ProcessToolsTest, ArgumentFileHoldsOneArgumentALineAndReplacesAnOldOne)
{
    QFile old(temp() + "/vx3clientupdateargs");
    old.open(QIODevice::WriteOnly);
    old.write("an older and much longer argument file\n\n\n");
    old.close();
    ProcessTools::startClientUpdater(m_Root.path() + "/session", {"--clientupdate", "client_macosx", "12345", "#"});
    EXPECT_EQ(read(temp() + "/vx3clientupdateargs"), "--clientupdate\nclient_macosx\n12345\n#\n");
}

TEST_F(ProcessToolsTest, StartScriptIsPrivateAndNamesTheNewUpdater)
{
    const QString session = m_Root.path() + "/voxtrel temp 0";
    ProcessTools::startClientUpdater(session, {"--clientupdate"});
    const QString script = temp() + "/update.sh";
    EXPECT_EQ(QFileInfo(script).permissions() & 0x7077, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(read(script), ProcessTools::startScript(ProcessTools::openProgram(), session + "/SharedSupport/update.app"));
    EXPECT_TRUE(read(script).endsWith("'" + QFile::encodeName(session) + "/SharedSupport/update.app'"));
}

// Each of these characters, unquoted, would split the path, expand something or run a
// command of its own; the script must still start exactly the bundle in that folder.
class StartScriptQuoting : public ProcessToolsTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(StartScriptQuoting, StartsTheNewUpdaterWhateverTheFolderName)
{
    const QString session = m_Root.path() + "/" + QString::fromUtf8(GetParam());
    const QString bundle = session + "/SharedSupport/update.app";
    makeBundle(bundle, "update", "update");
    ASSERT_EQ(ProcessTools::openProgram(), QCoreApplication::applicationDirPath() + "/open");
    ASSERT_TRUE(QFileInfo(ProcessTools::openProgram()).isExecutable());
    QDir::setCurrent(m_Root.path());
    ProcessTools::startClientUpdater(session, {"--clientupdate"});
    EXPECT_TRUE(waitForStart(bundle, "update")) << read(temp() + "/update.sh").constData();
    EXPECT_FALSE(QFile::exists(m_Root.path() + "/pwned"));
}

INSTANTIATE_TEST_SUITE_P(ProcessTools, StartScriptQuoting,
                         ::testing::Values("with blank", "single'quote", "double\"quote", "back\\slash",
                                           "dollar$HOME", "back`touch pwned`tick", "new\nline", "semi;colon & amp",
                                           "all of ' \" \\ $PATH `touch pwned` \n $(touch pwned) them"));

// After a client update the running updater's own folder is gone with the temp dir; the
// client's updater, just installed, carries the opener.
TEST_F(ProcessToolsTest, ClientStartsFromTheBundleBesideTheInstalledOne)
{
    const QString contents = m_Root.path() + "/Apps/Renamed Client.app/Contents/";
    const QString opener = contents + "SharedSupport/update.app/Contents/MacOS/open";
    QDir().mkpath(QFileInfo(opener).path());
    ASSERT_TRUE(QFile::copy(builtOpener(), opener));
    const QString client = m_Root.path() + "/Apps/Voxtrel 3 Client.app";
    makeBundle(client, "Voxtrel 3 Client", "Voxtrel 3 Client");
    EXPECT_EQ(ProcessTools::openProgram(contents), opener);
    ProcessTools::startVx3Client(contents);
    EXPECT_TRUE(waitForStart(client, "Voxtrel 3 Client"));
}

} // namespace
