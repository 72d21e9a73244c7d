// The root task of an update against a loopback image server: which steps each kind of
// update runs, in what order, what progress the engine sees, and where a failure or a
// cancel stops the chain.
#include "maintaskspecification.h"
#include "sessionfixture.h"
#include "support/eventloop.h"
#include "support/httptestserver.h"
#include "support/updateimage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QSettings>

using namespace enginetest;

namespace {

class MainTaskTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        ASSERT_TRUE(m_Server.isListening());
        const QString config = m_Root.path() + "/config";
        write(config + "/update.ini", "[Channel]\nalpha=" + m_Server.url("/img/").toString().toUtf8() + "\n");
        qputenv("VX3_CONFIG_DIR", config.toUtf8());
        m_Configuration.getUpdateChannel();
        qunsetenv("VX3_CONFIG_DIR");
        m_Configuration.m_VersionNr = 7;
        m_Configuration.m_TempDir = temp() + "/voxtrel_temp_0";
        m_Configuration.m_InstallDir = contents();
        QDir().mkpath(m_Configuration.m_TempDir);
    }

    // Runs the task to its end, recording what the engine would see.
    void run(MainTaskSpecification &task)
    {
        QObject::connect(&task, &TaskSpecification::message, [this](const QString &m) { m_Messages << m; });
        QObject::connect(&task, &TaskSpecification::updateProgress, [this](qreal p) { m_Progress << p; });
        QObject::connect(&task, &TaskSpecification::finished, [this] { ++m_Ends; });
        QObject::connect(&task, &TaskSpecification::canceled, [this] { ++m_Ends; });
        task.execute();
        ASSERT_TRUE(vxtest::waitUntil([&] { return m_Ends > 0; }, 30000)) << qPrintable(m_Messages.join('|'));
        vxtest::spinFor(30);
        EXPECT_EQ(m_Ends, 1);
    }

    static QStringList classNames(const MainTaskSpecification &task)
    {
        QStringList names;
        for (const TaskSpecification *sub : task.m_SubTasks)
            names << sub->metaObject()->className();
        return names;
    }

    static QList<TaskState> states(const MainTaskSpecification &task)
    {
        QList<TaskState> result;
        for (const TaskSpecification *sub : task.m_SubTasks)
            result << sub->m_State;
        return result;
    }

    vxtest::HttpTestServer m_Server;
    QNetworkAccessManager m_Manager;
    QStringList m_Messages;
    QList<qreal> m_Progress;
    int m_Ends = 0;
};

struct ChainCase {
    const char *name;
    int updateType;
    const char *startMessage;
    QStringList chain;
};

class MainTaskChain : public MainTaskTest, public ::testing::WithParamInterface<ChainCase>
{
};

TEST_P(MainTaskChain, BuildsItsStepsInOrder)
{
    m_Configuration.m_UpdateType = GetParam().updateType;
    MainTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 1.0);
    QObject::connect(&task, &TaskSpecification::message, [this](const QString &m) { m_Messages << m; });
    task.execute();
    EXPECT_EQ(m_Messages.value(0), GetParam().startMessage);
    EXPECT_EQ(classNames(task), GetParam().chain);
    EXPECT_EQ(task.m_MaxParallel, 1);
}

INSTANTIATE_TEST_SUITE_P(
    MainTask, MainTaskChain,
    ::testing::Values(
        ChainCase{"Client", 1, "Starting update process for client",
                  {"IniDownloadTaskSpecification", "MakeDownloadReplaceListTaskSpecification",
                   "DownloadFileListTaskSpecification", "PrePostInstallListTaskSpecification",
                   "FileReplaceListTaskSpecification", "FileDeleteListTaskSpecification",
                   "PrePostInstallListTaskSpecification"}},
        ChainCase{"Updater", 0, "Starting update process for updater",
                  {"IniDownloadTaskSpecification", "MakeDownloadReplaceListTaskSpecification",
                   "DownloadFileListTaskSpecification", "PrePostInstallListTaskSpecification",
                   "UpdateSelfUnzipTaskSpecification", "PrePostInstallListTaskSpecification"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The weights add up past 1; the engine sees their sum once the last step has finished, then
// exactly 1 as the task itself finishes.
TEST_F(MainTaskTest, ClientUpdateInstallsDeletesAndEndsAtOne)
{
    m_Configuration.m_UpdateType = 1;
    write(contents() + "MacOS/client", "old client");
    write(contents() + "Resources/obsolete.txt", "old");
    vxtest::UpdateImage image(m_Root.path() + "/img", 7);
    image.addPackedFile("client", "MacOS/client", "new client, packed for delivery");
    image.addFile("common_client", "notes.txt", "release notes");
    image.addDelete("Resources/obsolete.txt", 1);
    QString error;
    ASSERT_TRUE(image.publish("vx3_client_macosx.ini", &error)) << qPrintable(error);
    image.serve(m_Server, "/img/");

    MainTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 1.0);
    run(task);
    EXPECT_EQ(task.m_State, TASK_FINISHED) << qPrintable(m_Messages.join('|'));
    EXPECT_EQ(read(contents() + "MacOS/client"), "new client, packed for delivery");
    EXPECT_EQ(read(contents() + "SharedSupport/notes.txt"), "release notes");
    EXPECT_FALSE(QFile::exists(contents() + "Resources/obsolete.txt"));
    ASSERT_GE(m_Progress.size(), 2);
    EXPECT_NEAR(m_Progress[m_Progress.size() - 2], 1.2, 1e-9);
    EXPECT_EQ(m_Progress.last(), 1.0);
}

TEST_F(MainTaskTest, UpdaterUpdateAssemblesTheNewBundleAndEndsAtOne)
{
    m_Configuration.m_UpdateType = 0;
    m_Configuration.m_ClientType = "update_macosx";
    write(contents() + "SharedSupport/update.app/Contents/MacOS/update", "old updater");
    write(sessionFile(), "");
    ASSERT_TRUE(QSettings(sessionFile(), QSettings::IniFormat).isWritable());
    recordSession(7, m_Configuration.m_TempDir);
    vxtest::UpdateImage image(m_Root.path() + "/img", 7);
    image.addPackedFile("update_macosx", "SharedSupport/update.app/Contents/MacOS/update", "new updater");
    QString error;
    ASSERT_TRUE(image.publish("update_macosx.ini", &error)) << qPrintable(error);
    image.serve(m_Server, "/img/");

    MainTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 1.0);
    run(task);
    EXPECT_EQ(task.m_State, TASK_FINISHED) << qPrintable(m_Messages.join('|'));
    const QString bundle = m_Configuration.m_TempDir + "/SharedSupport/update.app";
    EXPECT_EQ(read(bundle + "/Contents/MacOS/update"), "new updater");
    EXPECT_EQ(read(contents() + "SharedSupport/update.app/Contents/MacOS/update"), "old updater");
    EXPECT_TRUE(QFile::exists(m_Configuration.m_TempDir + "/SharedSupport/update.ini"));
    ASSERT_GE(m_Progress.size(), 2);
    EXPECT_NEAR(m_Progress[m_Progress.size() - 2], 1.15, 1e-9);
    EXPECT_EQ(m_Progress.last(), 1.0);
}

TEST_F(MainTaskTest, MissingProductIniFailsBeforeAnyOtherStep)
{
    m_Configuration.m_UpdateType = 1;
    MainTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 1.0);
    run(task);
    EXPECT_EQ(task.m_State, TASK_FAILED);
    const QList<TaskState> s = states(task);
    ASSERT_EQ(s.size(), 7);
    EXPECT_EQ(s[0], TASK_FAILED);
    for (int i = 1; i < s.size(); ++i)
        EXPECT_EQ(s[i], TASK_IDLE) << i;
    EXPECT_TRUE(task.m_Lists.replacements.isEmpty());
}

// A cancel during the downloads ends the update cancelled, with nothing installed and no
// command run.
TEST_F(MainTaskTest, CancelDuringDownloadsRunsNoLaterStep)
{
    m_Configuration.m_UpdateType = 1;
    m_Configuration.m_Streams = 6;
    write(contents() + "MacOS/client", "old client");
    vxtest::UpdateImage image(m_Root.path() + "/img", 7);
    for (int i = 0; i < 3; ++i)
        image.addFile("client", QString("MacOS/big%1").arg(i), QByteArray(200000, char('a' + i)));
    QString error;
    ASSERT_TRUE(image.publish("vx3_client_macosx.ini", &error)) << qPrintable(error);
    image.serve(m_Server, "/img/");
    for (int i = 0; i < 3; ++i) {
        vxtest::HttpReply slow = vxtest::HttpReply::ok(QByteArray(200000, char('a' + i)));
        slow.chunkSize = 1000;
        slow.chunkDelayMs = 20;
        m_Server.setReply(QString("/img/7/client/MacOS/big%1").arg(i), slow);
    }

    MainTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 1.0);
    QObject::connect(&task, &TaskSpecification::canceled, [this] { ++m_Ends; });
    task.execute();
    ASSERT_TRUE(vxtest::waitUntil([&] { return task.m_SubTasks.value(2) && task.m_SubTasks[2]->m_State == TASK_RUNNING
                                                   && QFile::exists(m_Configuration.m_TempDir + "/MacOS/big0.vxpart"); }, 20000));
    vxtest::spinFor(100);
    task.cancel();
    ASSERT_TRUE(vxtest::waitUntil([&] { return m_Ends > 0; }, 10000));
    EXPECT_EQ(task.m_State, TASK_CANCELED);
    const QList<TaskState> s = states(task);
    EXPECT_EQ(s[2], TASK_CANCELED);
    for (int i = 3; i < s.size(); ++i)
        EXPECT_EQ(s[i], TASK_IDLE) << i;
    EXPECT_EQ(read(contents() + "MacOS/client"), "old client");
}

// Releases of the client program, large enough that the release tool's patch is a real one.
QByteArray clientRelease(int version)
{
    QByteArray data;
    for (int i = 0; i < 30000; ++i)
        data += char((i * 131 + i / 251 + (i % 997 == 0 ? version : 0)) & 0xff);
    return data + "client release " + QByteArray::number(version);
}

// How the patch reaches the updater.
enum class PatchTransfer {
    Served,
    Damaged,    // one byte flipped: it fails its digest
    NotFound,   // 404 on every attempt
    Forbidden,  // 403, as a proxy that blocks it answers
    Dropped,    // the connection closes half-way, on every attempt
};

// One way the patch of an update cannot be used, and whether the whole file still can.
struct FallbackCase {
    const char *name;
    QByteArray patchFrom, patchTo;  // what the published patch was made from and to
    PatchTransfer patchTransfer;
    bool wholeDamagedInTransfer;
    const char *reason;             // why the patch cannot be used
};

class PatchFallback : public MainTaskTest, public ::testing::WithParamInterface<FallbackCase>
{
protected:
    // Publishes version 7 of the client program as packed file and as a patch against the
    // installed version 1, and runs the update of the given kind.
    void update(int updateType, const QString &section, const QString &target)
    {
        const FallbackCase &c = GetParam();
        m_Configuration.m_UpdateType = updateType;
        m_Target = target;
        write(contents() + target, clientRelease(1));
        vxtest::UpdateImage image(m_Root.path() + "/img", 7);
        image.addPackedFile(section, target, clientRelease(7));
        QString error;
        const QByteArray patch = vxtest::UpdateImage::makePatch(c.patchFrom, c.patchTo, &error);
        ASSERT_FALSE(patch.isEmpty()) << qPrintable(error);
        image.addPatch(section, target, clientRelease(1), patch);
        ASSERT_TRUE(image.publish(updateType == 0 ? "update_macosx.ini" : "vx3_client_macosx.ini", &error))
            << qPrintable(error);
        image.serve(m_Server, "/img/");
        m_PatchPath = "/img/7/" + section + "/" + target + "." + vxtest::UpdateImage::sha512(clientRelease(1)).left(16) + "_patch_";
        m_WholePath = "/img/7/" + section + "/" + target + "._lzma2_";
        switch (c.patchTransfer) {
        case PatchTransfer::Served:
            break;
        case PatchTransfer::Damaged:
            damage(m_PatchPath, patch);
            break;
        case PatchTransfer::NotFound:
            m_Server.setReply(m_PatchPath, vxtest::HttpReply::withStatus(404));
            break;
        case PatchTransfer::Forbidden:
            m_Server.setReply(m_PatchPath, vxtest::HttpReply::withStatus(403));
            break;
        case PatchTransfer::Dropped: {
            vxtest::HttpReply dropped = vxtest::HttpReply::ok(patch);
            dropped.cut = vxtest::HttpReply::Cut::Drop;
            dropped.cutAfter = patch.size() / 2;
            m_Server.setReply(m_PatchPath, dropped);
            break;
        }
        }
        if (c.wholeDamagedInTransfer)
            damage(m_WholePath, read(image.versionDir() + "/" + section + "/" + target + "._lzma2_"));

        MainTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 1.0);
        run(task);
        m_State = task.m_State;
    }

    void damage(const QString &path, QByteArray body)
    {
        body[body.size() / 2] = char(body[body.size() / 2] ^ 0x20);
        m_Server.setReply(path, vxtest::HttpReply::ok(body));
    }

    // The messages say what failed and why, and only then, once the whole file was used, that
    // it was; a whole file that fails too is never said to be used.
    void expectMessagesInTheOrderOfTheFacts(bool wholeUsable) const
    {
        const QString unusable = QStringLiteral("The patch %1 cannot be used: %2.")
                                     .arg(m_PatchPath.section('/', 4, -1), GetParam().reason);
        const QString used = QStringLiteral("%1 was made from its whole file %2 instead of the patch.")
                                 .arg(m_Target, m_WholePath.section('/', 4, -1));
        const int said = m_Messages.indexOf(unusable);
        EXPECT_GE(said, 0) << qPrintable(m_Messages.join('\n'));
        EXPECT_EQ(m_Messages.indexOf(used) > said, wholeUsable) << qPrintable(m_Messages.join('\n'));
        for (const QString &m : m_Messages)
            EXPECT_FALSE(m.contains("installed instead")) << qPrintable(m);
    }

    // A patch is fetched once; a status or a broken transfer is tried again to the limit.
    int patchRequests() const
    {
        const PatchTransfer t = GetParam().patchTransfer;
        return t == PatchTransfer::Served || t == PatchTransfer::Damaged ? 1 : 5;
    }

    QString m_PatchPath, m_WholePath, m_Target;
    TaskState m_State = TASK_IDLE;
};

// Step two: the installed program ends as the new release, or, when the whole file fails
// too, as the old one.
TEST_P(PatchFallback, ClientUpdateInstallsTheWholeFileInstead)
{
    update(1, "client", "MacOS/vx3client_mac");
    const bool wholeUsable = !GetParam().wholeDamagedInTransfer;
    EXPECT_EQ(m_State, wholeUsable ? TASK_FINISHED : TASK_FAILED) << qPrintable(m_Messages.join('\n'));
    EXPECT_EQ(read(contents() + "MacOS/vx3client_mac"), clientRelease(wholeUsable ? 7 : 1));
    expectMessagesInTheOrderOfTheFacts(wholeUsable);
    EXPECT_EQ(m_Server.requestCount(m_PatchPath), patchRequests());
    EXPECT_EQ(m_Server.requestCount(m_WholePath), 1);
    const QStringList left = QDir(contents() + "MacOS").entryList(QDir::Files);
    EXPECT_EQ(left, QStringList{"vx3client_mac"}) << "nothing staged or set aside stays";
}

// Step one: the new updater is assembled from the whole file; nothing installed changes.
TEST_P(PatchFallback, UpdaterUpdateAssemblesFromTheWholeFileInstead)
{
    const QString target = "SharedSupport/update.app/Contents/MacOS/update";
    write(sessionFile(), "");
    recordSession(7, m_Configuration.m_TempDir);
    m_Configuration.m_ClientType = "update_macosx";
    update(0, "update_macosx", target);
    const bool wholeUsable = !GetParam().wholeDamagedInTransfer;
    EXPECT_EQ(m_State, wholeUsable ? TASK_FINISHED : TASK_FAILED) << qPrintable(m_Messages.join('\n'));
    if (wholeUsable) {
        EXPECT_EQ(read(m_Configuration.m_TempDir + "/" + target), clientRelease(7));
    }
    EXPECT_EQ(read(contents() + target), clientRelease(1));
    expectMessagesInTheOrderOfTheFacts(wholeUsable);
    EXPECT_EQ(m_Server.requestCount(m_PatchPath), patchRequests());
}

INSTANTIATE_TEST_SUITE_P(
    Problems, PatchFallback,
    ::testing::Values(
        FallbackCase{"patch_download_fails_its_digest", clientRelease(1), clientRelease(7),
                     PatchTransfer::Damaged, false, "its download does not match its SHA-512"},
        FallbackCase{"patch_not_found", clientRelease(1), clientRelease(7), PatchTransfer::NotFound,
                     false, "it could not be downloaded"},
        FallbackCase{"patch_forbidden", clientRelease(1), clientRelease(7), PatchTransfer::Forbidden,
                     false, "it could not be downloaded"},
        FallbackCase{"patch_connection_dropped", clientRelease(1), clientRelease(7),
                     PatchTransfer::Dropped, false, "it could not be downloaded"},
        FallbackCase{"patch_not_found_and_whole_file_fails_too", clientRelease(1), clientRelease(7),
                     PatchTransfer::NotFound, true, "it could not be downloaded"},
        FallbackCase{"engine_refuses_the_patch", clientRelease(3), clientRelease(7),
                     PatchTransfer::Served, false, "the patch engine refused it"},
        FallbackCase{"patch_result_fails_its_digest", clientRelease(1), clientRelease(5),
                     PatchTransfer::Served, false, "its result does not match its SHA-512"},
        FallbackCase{"whole_file_fails_too", clientRelease(3), clientRelease(7), PatchTransfer::Served,
                     true, "the patch engine refused it"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
