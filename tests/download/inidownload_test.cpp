/*
 * Tests IniDownloadTaskSpecification. The task builds subtasks that fetch the packed product ini
 * and its signature, unpack the ini and check its signature, skipping downloads for files already
 * in the scratch dir. serveIni packs an ini with the container writer and serves it along with a
 * signature made with the demo private key; shape lists the built subtasks by kind and weight.
 * Further tests cover the updater's own ini, a packed file that is not a container, and a tampered
 * ini that stops a following file-list download. The last tests cover removal of bad ini files so
 * the next start fetches them again, and reset rebuilding the subtasks.
 */
#include "checksignaturetaskspecification.h"
#include "composedtaskspecification.h"
#include "downloadfilelisttaskspecification.h"
#include "downloadfixture.h"
#include "downloadtaskspecification.h"
#include "fileunpacktaskspecification_lzma2.h"
#include "inidownloadtaskspecification.h"
#include "rsasignature.h"
#include "support/eventloop.h"
#include "vxpatch/container/make/containerwriter.h"

#include <QFile>

#include <functional>

using namespace dltest;
using vxtest::HttpReply;

namespace {

const QByteArray kIni = "[client]\nvoxtrel=0011::3\n";

QByteArray demoSignature(const QByteArray &data)
{
    // The key is read from the source tree. EXPECT is used because a function that returns a value
    // cannot use ASSERT.
    QFile key(QStringLiteral(VX_SOURCE_DIR "/resources/keys/demo_private.der"));
    EXPECT_TRUE(key.open(QIODevice::ReadOnly));
    return rsasignature::sign(key.readAll(), data);
}

class IniDownloadTest : public DownloadTest
{
protected:
    // Serves the packed ini and its signature for the product ini `name`.
    void serveIni(const QString &name, const QByteArray &ini)
    {
        // The packed bytes are read into the reply before the temporary dir is removed at the end
        // of the function.
        QTemporaryDir work;
        const QString plain = work.filePath("plain"), packed = work.filePath("packed");
        QFile out(plain);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(ini);
        out.close();
        ASSERT_TRUE(vxpatch::CompressFile(plain.toUtf8().constData(), packed.toUtf8().constData(),
                                          vxpatch::ContainerMode::Plain));
        QFile in(packed);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        m_Server.setReply(serverPath(name + "._lzma2_"), HttpReply::ok(in.readAll()));
        // The signature covers the plain ini, not its packed form.
        m_Server.setReply(serverPath(name + ".sig"), HttpReply::ok(demoSignature(ini)));
    }

    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const auto &request : m_Server.requests())
            paths << request.path;
        return paths;
    }
};

// What the subtask list looks like: kind and weight, in order.
QStringList shape(const ComposedTaskSpecification &task)
{
    QStringList out;
    for (TaskSpecification *sub : task.m_SubTasks) {
        // Each subtask is named by the first class its qobject_cast succeeds with; "?" marks any
        // other kind.
        const char *kind = qobject_cast<DownloadTaskSpecification *>(sub)           ? "download"
                           : qobject_cast<FileUnpackTaskSpecification_lzma2 *>(sub) ? "unpack"
                           : qobject_cast<CheckSignatureTaskSpecification *>(sub)   ? "check"
                                                                                    : "?";
        // The weight has four decimals, so a third shows as "0.3333".
        out << QStringLiteral("%1 %2").arg(kind).arg(sub->m_Weight, 0, 'f', 4);
    }
    return out;
}

struct SequenceCase {
    const char *name;
    bool iniPresent;
    bool sigPresent;
    QStringList shape;
    QStringList requested;  // file names below the version folder
};

class IniSequenceTest : public IniDownloadTest, public ::testing::WithParamInterface<SequenceCase>
{
};

TEST_P(IniSequenceTest, FetchesOnlyWhatIsMissingAndAlwaysChecks)
{
    const SequenceCase &c = GetParam();
    const QString ini = "vx3_client_macosx.ini";
    serveIni(ini, kIni);
    if (c.iniPresent)
        writeLocal(ini, kIni);
    if (c.sigPresent)
        writeLocal(ini + ".sig", demoSignature(kIni));

    // Weight 0.1 and no parent. The ini's name comes from the configuration's update type, 1 here,
    // set in SetUp.
    IniDownloadTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 0.1);
    Recorder rec(&task);
    task.execute();
    // The list is checked right after execute, which is when the subtasks are built.
    EXPECT_EQ(shape(task), c.shape);
    ASSERT_TRUE(runToEnd(rec));

    EXPECT_EQ(task.m_State, TASK_FINISHED) << qPrintable(rec.messages.join('|'));
    EXPECT_EQ(rec.messages.first(), "Download / check product ini");
    EXPECT_EQ(readLocal(ini), kIni);
    QStringList expected;
    for (const QString &name : c.requested)
        expected << serverPath(name);
    // Only files that were not already present locally are requested, in the order they are
    // fetched.
    EXPECT_EQ(requestedPaths(), expected);
}

// In each case, the download and check weights add up to 1 (0.3333 + 0.6667, or 0.3333 + 0.3333 +
// 0.3334), and unpack always shows 1.0000. Only missing files get a download.
INSTANTIATE_TEST_SUITE_P(
    Sequences, IniSequenceTest,
    ::testing::Values(
        SequenceCase{"both_present", true, true, {"check 1.0000"}, {}},
        SequenceCase{"signature_missing", true, false, {"download 0.3333", "check 0.6667"},
                     {"vx3_client_macosx.ini.sig"}},
        SequenceCase{"ini_missing", false, true,
                     {"download 0.3333", "unpack 1.0000", "check 0.6667"},
                     {"vx3_client_macosx.ini._lzma2_"}},
        SequenceCase{"both_missing", false, false,
                     {"download 0.3333", "unpack 1.0000", "download 0.3333", "check 0.3334"},
                     {"vx3_client_macosx.ini._lzma2_", "vx3_client_macosx.ini.sig"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IniDownloadTest, UpdaterStepAsksForUpdaterIni)
{
    // Update type 0 selects update_macosx.ini. With neither file present locally, both are
    // fetched.
    m_Configuration.m_UpdateType = 0;
    serveIni("update_macosx.ini", kIni);
    IniDownloadTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 0.1);
    Recorder rec(&task);
    task.execute();
    ASSERT_TRUE(runToEnd(rec));
    EXPECT_EQ(task.m_State, TASK_FINISHED) << qPrintable(rec.messages.join('|'));
    EXPECT_EQ(requestedPaths(), QStringList({serverPath("update_macosx.ini._lzma2_"),
                                             serverPath("update_macosx.ini.sig")}));
}

TEST_F(IniDownloadTest, PackedFileThatIsNoContainerFailsAtUnpack)
{
    const QString ini = "vx3_client_macosx.ini";
    m_Server.setReply(serverPath(ini + "._lzma2_"), HttpReply::ok("plain text, not packed"));
    m_Server.setReply(serverPath(ini + ".sig"), HttpReply::ok(demoSignature(kIni)));
    IniDownloadTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 0.1);
    Recorder rec(&task);
    task.execute();
    ASSERT_TRUE(runToEnd(rec));
    EXPECT_EQ(task.m_State, TASK_FAILED);
    EXPECT_EQ(rec.canceled, 1);
    EXPECT_TRUE(rec.messages.contains(QStringLiteral("Could not unpack '%1' to '%2'")
                                          .arg(local(ini + "._lzma2_"), local(ini))));
    // The unpack fails before the signature is downloaded, so the last subtask, the check, stays
    // IDLE and the signature is never requested.
    EXPECT_EQ(task.m_SubTasks.last()->m_State, TASK_IDLE) << "the check never starts";
    EXPECT_EQ(m_Server.requestCount(serverPath(ini + ".sig")), 0);
}

// A tampered ini left by an earlier run stops the update before any client file is fetched.
TEST_F(IniDownloadTest, TamperedIniStopsUpdateBeforeFileDownloads)
{
    const QString ini = "vx3_client_macosx.ini";
    // An extra section added to the ini, with a signature of the unmodified ini, makes the check
    // fail.
    writeLocal(ini, kIni + "[delete]\nContents=2\n");
    writeLocal(ini + ".sig", demoSignature(kIni));
    m_Server.setReply(serverPath("client/voxtrel"), HttpReply::ok("abc"));
    QList<DownloadEntry> downloads{DownloadEntry{"client", "voxtrel", sha512Hex("abc"), 3}};

    // The ini step runs first and the file list after it, within one parent.
    ComposedTaskSpecification update(1, nullptr, 1.0);
    update.addSubTask(new IniDownloadTaskSpecification(&m_Manager, &m_Configuration, &update, 0.1));
    update.addSubTask(new DownloadFileListTaskSpecification(&downloads, &m_Manager,
                                                            &m_Configuration, &update, 0.4));
    Recorder rec(&update);
    update.execute();
    ASSERT_TRUE(runToEnd(rec));

    EXPECT_EQ(update.m_State, TASK_FAILED);
    EXPECT_EQ(rec.canceled, 1);
    const int sigFailed = rec.messages.indexOf("Signature check failed for " + local(ini));
    const int aborting = rec.messages.indexOf("Could not verify the product ini file. Aborting");
    ASSERT_GE(sigFailed, 0) << qPrintable(rec.messages.join('|'));
    // The abort message follows the failed check directly. With both ini files local and the file
    // list never started, the server sees no request at all.
    EXPECT_EQ(aborting, sigFailed + 1);
    EXPECT_EQ(update.m_SubTasks[0]->m_State, TASK_FAILED);
    EXPECT_TRUE(m_Server.requests().isEmpty());
}

// How the product ini of a session can be bad once: left damaged by an earlier run, or
// damaged on the way (a proxy that rewrote it, a cache that cut it short).
struct BadIniCase {
    const char *name;
    // Spoils the session once, either by changing local files or by replacing a server reply.
    std::function<void(IniDownloadTest &t, const QString &ini)> spoil;
    const char *message;  // how the failed start says it
};

// The using declarations make these protected members public, so the spoil lambdas can reach them
// through a static_cast.
class BadIniOnceTest : public IniDownloadTest, public ::testing::WithParamInterface<BadIniCase>
{
public:
    using IniDownloadTest::local;
    using IniDownloadTest::m_Server;
    using IniDownloadTest::serverPath;
    using IniDownloadTest::serveIni;
    using IniDownloadTest::writeLocal;

    // Each run uses a fresh task over the same scratch dir and configuration, like a new start of
    // the same session. EXPECT is used because the function returns a value.
    TaskState runOnce(QStringList *messages)
    {
        IniDownloadTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 0.1);
        Recorder rec(&task);
        task.execute();
        EXPECT_TRUE(runToEnd(rec));
        *messages = rec.messages;
        return task.m_State;
    }
};

// The start that meets the bad ini fails and takes it out of the session, with its packed
// form, its signature and their partial downloads; the next start of the same session fetches
// them again and goes on, instead of failing on the same files until a new version comes out.
TEST_P(BadIniOnceTest, FailedIniIsFetchedAgainByTheNextStart)
{
    const QString ini = "vx3_client_macosx.ini";
    serveIni(ini, kIni);
    GetParam().spoil(*this, ini);
    // A leftover partial of the packed ini, which the failed start must also remove.
    writeLocal(ini + "._lzma2_.vxpart", "partial bytes of an earlier attempt");
    QStringList messages;
    EXPECT_EQ(runOnce(&messages), TASK_FAILED);
    EXPECT_TRUE(messages.join('\n').contains(QLatin1String(GetParam().message))) << qPrintable(messages.join('\n'));
    // Every ini-related file and partial is gone after the failed start.
    for (const QString &left : {ini, ini + "._lzma2_", ini + ".sig", ini + "._lzma2_.vxpart", ini + ".sig.vxpart"})
        EXPECT_FALSE(QFile::exists(local(left))) << qPrintable(left);

    // Serves the good files again, undoing any reply the spoil replaced.
    serveIni(ini, kIni);
    const int before = m_Server.requests().size();
    EXPECT_EQ(runOnce(&messages), TASK_FINISHED) << qPrintable(messages.join('\n'));
    // Exactly the packed ini and its signature are fetched again, and the second start finishes.
    EXPECT_EQ(m_Server.requests().size() - before, 2) << "the packed ini and its signature, fetched again";
    EXPECT_EQ(readLocal(ini), kIni);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, BadIniOnceTest,
    ::testing::Values(
        BadIniCase{"TamperedIniLeftByAnEarlierRun",
                   [](IniDownloadTest &t, const QString &ini) {
                       // The cast is valid because the fixture object running the test is a
                       // BadIniOnceTest.
                       auto &bad = static_cast<BadIniOnceTest &>(t);
                       bad.writeLocal(ini, kIni + "[delete]\nContents=2\n");
                       bad.writeLocal(ini + ".sig", demoSignature(kIni));
                   },
                   "Could not verify the product ini file"},
        BadIniCase{"SignatureRewrittenOnTheWay",
                   [](IniDownloadTest &t, const QString &ini) {
                       static_cast<BadIniOnceTest &>(t).m_Server.setReply(
                           BadIniOnceTest::serverPath(ini + ".sig"), HttpReply::ok(demoSignature("another ini")));
                   },
                   "Could not verify the product ini file"},
        BadIniCase{"PackedIniCutShort",
                   [](IniDownloadTest &t, const QString &ini) {
                       static_cast<BadIniOnceTest &>(t).m_Server.setReply(
                           BadIniOnceTest::serverPath(ini + "._lzma2_"), HttpReply::ok("cut"));
                   },
                   "Could not unpack"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(IniDownloadTest, ResetRebuildsSubtasks)
{
    writeLocal("vx3_client_macosx.ini", kIni);
    writeLocal("vx3_client_macosx.ini.sig", demoSignature(kIni));
    IniDownloadTaskSpecification task(&m_Manager, &m_Configuration, nullptr, 0.1);
    Recorder rec(&task);
    task.execute();
    ASSERT_TRUE(runToEnd(rec));
    ASSERT_EQ(task.m_State, TASK_FINISHED);
    // reset discards the subtasks built by the first run and returns the task to IDLE.
    task.reset();
    EXPECT_TRUE(task.m_SubTasks.isEmpty());
    EXPECT_EQ(task.m_State, TASK_IDLE);
    task.execute();
    // The second execute builds the subtasks again. The same Recorder counts both ends, so
    // finished reaches 2.
    ASSERT_TRUE(vxtest::waitUntil([&] { return rec.finished == 2; }));
}

} // namespace
