#include "scriptedengine.h"
#include "sessionfixture.h"
#include "support/eventloop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSettings>

#include <functional>

using namespace enginetest;

namespace {

class EngineTest : public SessionTest
{
protected:
    // An engine set up and started, its root task running.
    void start(ScriptedEngine &engine)
    {
        ASSERT_TRUE(engine.initialize());
        ASSERT_TRUE(engine.startUpdate());
        ASSERT_EQ(engine.m_State, UpdateEngine::RUNNING);
        ASSERT_NE(engine.root(), nullptr);
    }
};

TEST_F(EngineTest, SameVersionContinuesTheRecordedSession)
{
    const QString dir = temp() + "/voxtrel_temp_3";
    recordSession(7, dir);
    write(dir + "/already.bin", "x");
    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    ASSERT_TRUE(engine.initialize());
    EXPECT_EQ(engine.m_State, UpdateEngine::POST_INIT);
    EXPECT_EQ(rec.messages, QStringList{"Previous update session for v. 7 found"});
    EXPECT_EQ(m_Configuration.m_TempDir, dir);
    EXPECT_EQ(m_Configuration.m_InstallDir, contents());
    EXPECT_TRUE(QFile::exists(dir + "/already.bin"));
    EXPECT_EQ(sessionValue("dir"), dir);
}

// The old session's files go, and so does the whole session file, before the new record.
TEST_F(EngineTest, OtherVersionRemovesTheOldSession)
{
    const QString dir = temp() + "/voxtrel_temp_0";
    recordSession(6, dir);
    write(dir + "/sub/deep.bin", "x");
    write(dir + "/.hidden", "x");
    QSettings(sessionFile(), QSettings::IniFormat).setValue("update/streams", 3);
    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    ASSERT_TRUE(engine.initialize());
    EXPECT_EQ(rec.messages, (QStringList{QString("Cleanup previous session (v. 6, %1) files...").arg(dir), "Ok"}));
    // The old folder went, so its name is free for the new session, which starts empty.
    EXPECT_EQ(m_Configuration.m_TempDir, dir);
    EXPECT_TRUE(QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    EXPECT_EQ(sessionValue("version"), "7");
    EXPECT_FALSE(QSettings(sessionFile(), QSettings::IniFormat).contains("update/streams"));
}

// A link is neither followed nor removed, so what it points at survives and its folder stays.
TEST_F(EngineTest, OldSessionHoldingALinkStaysAndIsReported)
{
    const QString dir = temp() + "/voxtrel_temp_0";
    recordSession(6, dir);
    const QString outside = m_Root.path() + "/precious";
    write(outside + "/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(outside, dir + "/link"));
    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    ASSERT_TRUE(engine.initialize());
    EXPECT_EQ(rec.messages.value(1), "Failed to remove directory");
    EXPECT_TRUE(QFileInfo(dir + "/link").isSymLink());
    EXPECT_EQ(read(outside + "/keep.txt"), "keep");
}

// A step-two record left in a session folder, as step one writes it beside the new updater.
struct LeftSession {
    const char *name;
    int version;
    bool namesItsFolder;   // "dir" is the folder the record lies in
    bool namesThisInstall;  // "vx3dir" is this installation
    int updateType;         // of the restarted updater
    bool continued;
};

class StepTwoRestart : public EngineTest, public ::testing::WithParamInterface<LeftSession>
{
};

// An installed updater started again with step two's arguments after step two was killed has
// no record of its own (step one removed it); it continues the session step two left, with
// the downloads in it, when that session is this version's and this installation's.
TEST_P(StepTwoRestart, ContinuesTheSessionStepTwoLeftOnlyWhenItIsThisOne)
{
    const LeftSession &c = GetParam();
    const QString left = temp() + "/voxtrel_temp_4";
    write(left + "/Resources/big.bin.vxpart", "half a file");
    QSettings record(left + "/SharedSupport/update.ini", QSettings::IniFormat);
    record.setValue("current/version", c.version);
    record.setValue("current/dir", c.namesItsFolder ? left : temp() + "/voxtrel_temp_9");
    record.setValue("current/vx3dir", c.namesThisInstall ? contents() : m_Root.path() + "/Other.app/Contents/");
    record.setValue("current/type", "client_macosx");
    record.sync();
    QDir().mkpath(temp() + "/voxtrel_temp_9");
    QDir().mkpath(m_Root.path() + "/Other.app/Contents");
    m_Configuration.m_UpdateType = c.updateType;

    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    ASSERT_TRUE(engine.initialize());
    if (c.continued) {
        EXPECT_EQ(m_Configuration.m_TempDir, left);
        EXPECT_EQ(rec.messages, QStringList{"Previous update session for v. 7 found"});
        EXPECT_EQ(sessionValue("dir"), left);
        EXPECT_EQ(m_Configuration.m_InstallDir, contents());
    } else {
        EXPECT_NE(m_Configuration.m_TempDir, left);
        EXPECT_TRUE(rec.messages.isEmpty()) << qPrintable(rec.messages.join('|'));
    }
    EXPECT_EQ(read(left + "/Resources/big.bin.vxpart"), "half a file");
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, StepTwoRestart,
    ::testing::Values(LeftSession{"this_one", 7, true, true, 1, true},
                      LeftSession{"other_version", 6, true, true, 1, false},
                      LeftSession{"record_of_another_folder", 7, false, true, 1, false},
                      LeftSession{"other_installation", 7, true, false, 1, false},
                      LeftSession{"updater_update", 7, true, true, 0, false}),
    [](const auto &info) { return std::string(info.param.name); });
// The warnings the engine writes to the run log while `body` runs.
QStringList warningsDuring(const std::function<void()> &body)
{
    static QStringList *s_Lines = nullptr;
    QStringList lines;
    s_Lines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtWarningMsg)
            *s_Lines << text;
    });
    body();
    qInstallMessageHandler(previous);
    s_Lines = nullptr;
    return lines;
}

// A record naming anything but a session folder an updater made is not acted on, whatever
// its version: the folder stays as it is, the record goes (the settings beside it stay),
// the run log says why, and a new session starts in a folder of its own.
TEST_F(EngineTest, RecordNamingAnyOtherFolderIsDropped)
{
    const QString outside = m_Root.path() + "/precious";
    write(outside + "/keep.txt", "keep");
    const QString clean = temp() + "/voxtrel_temp_8";
    QDir().mkpath(clean);
    const struct {
        const char *name;
        QString dir;
        const char *why;
    } cases[] = {
        {"outside the temp folder", m_Root.path() + "/voxtrel_temp_1", "not directly inside the temp folder"},
        {"another name", outside, "name is not voxtrel_temp_ and a number"},
        {"deeper in the temp folder", temp() + "/sub/voxtrel_temp_2", "not directly inside the temp folder"},
        {"a link", temp() + "/voxtrel_temp_3", "it is a link"},
        {"a path through ..", temp() + "/voxtrel_temp_8/../voxtrel_temp_8", "not a clean absolute path"},
    };
    write(m_Root.path() + "/voxtrel_temp_1/keep.txt", "keep");
    write(temp() + "/sub/voxtrel_temp_2/keep.txt", "keep");
    ASSERT_TRUE(QFile::link(outside, temp() + "/voxtrel_temp_3"));
    for (const auto &c : cases) {
        for (int version : {6, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(version));
            recordSession(version, c.dir);
            QSettings(sessionFile(), QSettings::IniFormat).setValue("update/streams", 3);
            const QString kept = c.dir + "/keep.txt";
            const QByteArray before = read(kept);
            ScriptedEngine engine(&m_Configuration, nullptr);
            EngineRecorder rec(&engine);
            bool initialized = false;
            const QStringList warnings = warningsDuring([&] { initialized = engine.initialize(); });
            ASSERT_TRUE(initialized);
            EXPECT_TRUE(rec.messages.isEmpty()) << rec.messages.join('|').toStdString();
            EXPECT_EQ(read(kept), before);
            EXPECT_TRUE(QFileInfo::exists(c.dir));
            EXPECT_EQ(read(outside + "/keep.txt"), "keep");
            ASSERT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.first().contains(c.why)) << warnings.first().toStdString();
            EXPECT_EQ(Configuration::sessionDirProblem(m_Configuration.m_TempDir), "");
            EXPECT_NE(m_Configuration.m_TempDir, c.dir);
            EXPECT_EQ(sessionValue("dir"), m_Configuration.m_TempDir);
            EXPECT_EQ(QSettings(sessionFile(), QSettings::IniFormat).value("update/streams").toInt(), 3);
            m_Configuration.m_TempDir.clear();
            m_Configuration.m_InstallDir.clear();
        }
    }
}

TEST_F(EngineTest, UnwritableSessionFileStopsBeforeStart)
{
    QDir().mkpath(sessionFile()); // a folder where the file should be
    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    EXPECT_FALSE(engine.initialize());
    EXPECT_EQ(engine.m_State, UpdateEngine::PRE_INIT);
    EXPECT_EQ(rec.errors, QStringList{"Failed to write update.ini. The updater does not seem to have the required write permissions."});
}

TEST_F(EngineTest, FinishedClientUpdateRemovesSessionTempDirAndArgumentFile)
{
    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    start(engine);
    const QString dir = m_Configuration.m_TempDir;
    write(dir + "/SharedSupport/update.ini", "[current]\n");
    write(temp() + "/vx3clientupdateargs", "--clientupdate\n");
    engine.root()->finish();

    EXPECT_EQ(engine.m_State, UpdateEngine::FINISHED);
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_FALSE(QFileInfo::exists(sessionFile()));
    EXPECT_FALSE(QFileInfo::exists(temp() + "/vx3clientupdateargs"));
    EXPECT_EQ(rec.messages, (QStringList{"Remove temporary files...", "Temporary files removed.",
                                         "Update successfully finished"}));
    EXPECT_EQ(rec.events.mid(rec.events.size() - 2), (QStringList{"downloadProgress", "updateFinished"}));
    EXPECT_EQ(rec.downloads.last(), DownloadFigures(0, 0, 0, false));
    EXPECT_EQ(engine.m_RootTask, nullptr);
}

// The new updater of step two works in the temp dir, so step one leaves it.
TEST_F(EngineTest, FinishedUpdaterUpdateKeepsTempDir)
{
    m_Configuration.m_UpdateType = 0;
    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    start(engine);
    write(temp() + "/vx3clientupdateargs", "x");
    engine.root()->finish();

    EXPECT_TRUE(QFileInfo(m_Configuration.m_TempDir).isDir());
    EXPECT_FALSE(QFileInfo::exists(sessionFile()));
    EXPECT_TRUE(QFileInfo::exists(temp() + "/vx3clientupdateargs"));
    EXPECT_EQ(rec.messages, (QStringList{"Removed temporary update.ini", "Update successfully finished"}));
}

struct EndCase {
    const char *name;
    bool userCancel;
    bool saysUserAborted;
};

class EngineEnd : public EngineTest, public ::testing::WithParamInterface<EndCase>
{
};

// Both keep the session for a later start; only the user's cancel says so in the log.
TEST_P(EngineEnd, CancelAndFailureEndCanceledKeepingTheSession)
{
    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    start(engine);
    if (GetParam().userCancel)
        engine.cancelUpdate();
    else
        engine.root()->fail();

    EXPECT_EQ(engine.m_State, UpdateEngine::CANCELED);
    EXPECT_EQ(rec.messages.contains("User aborted update"), GetParam().saysUserAborted);
    EXPECT_EQ(rec.events.mid(rec.events.size() - 2), (QStringList{"downloadProgress", "updateCanceled"}));
    EXPECT_EQ(rec.downloads.last(), DownloadFigures(0, 0, 0, false));
    EXPECT_TRUE(QFileInfo(m_Configuration.m_TempDir).isDir());
    EXPECT_EQ(sessionValue("version"), "7");
    EXPECT_FALSE(engine.isActive());
    engine.resetAfterCancel();
    EXPECT_EQ(engine.m_State, UpdateEngine::PRE_INIT);
}

INSTANTIATE_TEST_SUITE_P(Engine, EngineEnd,
                         ::testing::Values(EndCase{"UserCancel", true, true}, EndCase{"Failure", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(EngineTest, PollsTheRootOnceASecondWhileRunning)
{
    ScriptedEngine engine(&m_Configuration, nullptr);
    EngineRecorder rec(&engine);
    start(engine);
    engine.root()->m_Done = 300;
    engine.root()->m_Total = 1000;
    engine.root()->m_Speed = 40;
    engine.root()->m_Downloading = true;
    ASSERT_TRUE(vxtest::waitUntil([&] { return !rec.downloads.isEmpty(); }, 3000));
    EXPECT_EQ(rec.downloads.first(), DownloadFigures(300, 1000, 40, true));
    engine.root()->progressTo(0.5);
    EXPECT_EQ(rec.progress.last(), 0.5);
    engine.root()->finish();
    const int polls = rec.downloads.size();
    vxtest::spinFor(1300);
    EXPECT_EQ(rec.downloads.size(), polls) << "no poll after the end";
}

struct ProxyCase {
    const char *name;
    const char *text;
    QNetworkProxy::ProxyType type;
    const char *host;
    int port;
};

class EngineProxy : public EngineTest, public ::testing::WithParamInterface<ProxyCase>
{
};

TEST_P(EngineProxy, ManagerUsesTheConfiguredProxy)
{
    QSettings(sessionFile(), QSettings::IniFormat).setValue("update/proxy", GetParam().text);
    UpdateEngine engine(&m_Configuration, nullptr);
    const QNetworkProxy proxy = engine.m_NetworkAccessManager->proxy();
    EXPECT_EQ(proxy.type(), GetParam().type);
    EXPECT_EQ(proxy.hostName(), GetParam().host);
    EXPECT_EQ(proxy.port(), GetParam().port);
    EXPECT_TRUE(proxy.user().isEmpty());
    EXPECT_TRUE(proxy.password().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Engine, EngineProxy,
    ::testing::Values(ProxyCase{"None", "", QNetworkProxy::NoProxy, "", 0},
                      ProxyCase{"DefaultPort", "http://proxy.example", QNetworkProxy::HttpProxy, "proxy.example", 3128},
                      ProxyCase{"OwnPort", "http://proxy.example:8080", QNetworkProxy::HttpProxy, "proxy.example", 8080},
                      ProxyCase{"CredentialsDropped", "http://joe:secret@proxy.example:81", QNetworkProxy::HttpProxy,
                                "proxy.example", 81}),
    [](const auto &info) { return std::string(info.param.name); });

// Nobody listens while the engine is being built; the report must come once the loop runs.
TEST_F(EngineTest, UnusableProxyIsReportedFromTheEventLoop)
{
    for (const char *text : {"http://[proxy", "proxy.example:3128"}) {
        QSettings(sessionFile(), QSettings::IniFormat).setValue("update/proxy", text);
        UpdateEngine engine(&m_Configuration, nullptr);
        EngineRecorder rec(&engine);
        ASSERT_TRUE(vxtest::waitUntil([&] { return !rec.fatal.isEmpty(); }, 1000)) << text;
        EXPECT_EQ(rec.fatal, QStringList{QString("'%1' is an invalid proxy specification").arg(text)});
    }
}

TEST_F(EngineTest, DirectoryContentsGoButLinksStay)
{
    const QString dir = temp() + "/contents";
    write(dir + "/a", "x");
    write(dir + "/.b", "x");
    write(dir + "/sub/c", "x");
    write(dir + "/linked/d", "x");
    write(m_Root.path() + "/target/e", "x");
    ASSERT_TRUE(QFile::link(m_Root.path() + "/target", dir + "/linked/link"));
    UpdateEngine engine(&m_Configuration, nullptr);
    engine.removeDirectoryContents(dir);
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"linked"});
    EXPECT_EQ(QDir(dir + "/linked").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"link"});
    EXPECT_TRUE(QFile::exists(m_Root.path() + "/target/e"));
}

} // namespace
