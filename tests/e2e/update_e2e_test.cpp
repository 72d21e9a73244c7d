#include "e2efixture.h"

#include "support/treesnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace e2etest;

namespace {

QMap<QString, int> requestCounts(const QList<Transfer> &transfers)
{
    QMap<QString, int> counts;
    for (const Transfer &t : transfers)
        counts[t.path] += 1;
    return counts;
}

QString firstFile(const QString &dir, const QString &pattern)
{
    QDirIterator it(dir, {pattern}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

// Version 1 installed, version 2 published with patches: both steps run, the client starts,
// and the installation is version 2 exactly, with nothing of the update left behind. Step two
// finds what step one fetched, so no file is requested twice, and the changed programs
// arrive as patches.
TEST_F(UpdateTest, TwoStepUpdateEndsAsThePublishedVersion)
{
    ASSERT_NO_FATAL_FAILURE(serve(site()));
    ASSERT_NO_FATAL_FAILURE(installVersion1());
    ASSERT_NO_FATAL_FAILURE(startUpdater());
    ASSERT_NO_FATAL_FAILURE(waitForClientStart());

    EXPECT_EQ(vxtest::treeDifferences(snapshot(bundle(2)), snapshot(installed())), "");
    EXPECT_EQ(record("client-started"), "client 2 library 2\n");
    // The command ran once, told where the client's Contents folder is.
    const QString ran = record("postinstall-ran");
    ASSERT_TRUE(ran.startsWith("finish-install --dir=") && ran.count('\n') == 1) << ran.toStdString();
    EXPECT_EQ(QDir(ran.mid(21).trimmed()).canonicalPath(), QDir(installed() + "/Contents").canonicalPath());
    EXPECT_EQ(leftovers().join(' ').toStdString(), "");
    EXPECT_FALSE(QFileInfo::exists(installed() + "/Contents/SharedSupport/update.ini"));

    const QMap<QString, int> counts = requestCounts(m_Server.transfers());
    for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
        EXPECT_EQ(it.value(), 1) << it.key().toStdString();
    EXPECT_TRUE(counts.contains("/vx3-client-2"));
    EXPECT_TRUE(counts.contains("/updater-images/client/2/vx3_client_macosx.ini._lzma2_"));
    EXPECT_FALSE(counts.contains("/updater-images/client/2/client/MacOS/vx3client_mac._lzma2_"));
    EXPECT_FALSE(counts.contains("/updater-images/client/2/common_client/update.app/Contents/MacOS/update._lzma2_"));
}

// The status nginx answers for `url`, or 0 when it does not answer.
int statusOf(const QString &url)
{
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->isFinished() ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    delete reply;
    return status;
}

// A release that fails its check stays in its hidden staging folder beside the version
// folders, signed and complete-looking; the loopback server must not hand it out, at either
// speed. Here publish itself leaves one: version 3 brings a link that no installation has.
TEST_F(UpdateTest, StagedReleaseIsNeverServed)
{
    const QString root = m_Dir.path() + QStringLiteral("/site");
    const QString next = m_Dir.path() + QStringLiteral("/v3/") + QFileInfo(bundle(2)).fileName();
    QDir().mkpath(root);
    QDir().mkpath(QFileInfo(next).path());
    ASSERT_EQ(QProcess::execute("cp", {"-a", site() + "/.", root}), 0);
    ASSERT_EQ(QProcess::execute("cp", {"-a", bundle(2), QFileInfo(next).path() + "/"}), 0);
    ASSERT_TRUE(QFile::link("../Frameworks", next + "/Contents/SharedSupport/update.app/Contents/Libraries"));
    QString said;
    EXPECT_FALSE(runProgram(VXRELEASE_PATH, {"publish", "--demo-key", "--key", VX_SOURCE_DIR "/resources/keys/demo_private.der",
                                             "--from", bundle(2), next, "3", root}, said));
    const QStringList staged = QDir(root).entryList({".3.publishing-*"}, QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(staged.size(), 1) << said.toStdString();
    const QString file = QStringLiteral("vx3_client_macosx.ini.sig");
    ASSERT_TRUE(QFileInfo(root + "/" + staged[0] + "/" + file).isFile());

    ASSERT_NO_FATAL_FAILURE(serve(root));
    EXPECT_EQ(statusOf(m_Server.url("/updater-images/client/2/" + file)), 200);
    for (const QString &images : {QStringLiteral("/updater-images/client/"), QStringLiteral("/slow/updater-images/client/")}) {
        const int status = statusOf(m_Server.url(images + staged[0] + "/" + file));
        EXPECT_TRUE(status == 403 || status == 404) << images.toStdString() << ": " << status;
    }
}

// A whole update whose programs run with the tests' own library preloaded (fstrace.cpp),
// told what to do by `variable`; it must end as version 2 all the same.
class LibraryUpdate : public UpdateTest
{
protected:
    void updateWithLibrary(const char *variable, const QString &value)
    {
        m_ExtraEnvironment.insert("LD_PRELOAD", FSTRACE_PATH);
        m_ExtraEnvironment.insert(variable, value);
        // A preloaded library comes before the sanitizer's runtime in a sanitized build.
        m_ExtraEnvironment.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
        ASSERT_NO_FATAL_FAILURE(serve(site()));
        ASSERT_NO_FATAL_FAILURE(installVersion1());
        ASSERT_NO_FATAL_FAILURE(startUpdater());
        ASSERT_NO_FATAL_FAILURE(waitForClientStart());
        EXPECT_EQ(vxtest::treeDifferences(snapshot(bundle(2)), snapshot(installed())), "");
    }
};

// One traced call of a run: "<pid> <call> <path> [<path>]", separated by tabs.
struct FsCall {
    QString call, path, other;
};

QList<FsCall> readTrace(const QString &file, const QString &root, const QString &canonicalRoot)
{
    QList<FsCall> calls;
    QFile trace(file);
    if (!trace.open(QIODevice::ReadOnly))
        return calls;
    // Paths may be given through the scratch folder's links; descriptors name the real place.
    const auto real = [&](QString path) {
        return path.startsWith(root) ? canonicalRoot + path.mid(root.size()) : path;
    };
    for (const QByteArray &line : trace.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() >= 3)
            calls << FsCall{fields[1], real(QString::fromUtf8(fields[2])),
                            fields.size() > 3 ? real(QString::fromUtf8(fields[3])) : QString()};
    }
    return calls;
}

int indexOf(const QList<FsCall> &calls, const std::function<bool(const FsCall &)> &match, int from = 0, int to = -1)
{
    for (int i = from; i < (to < 0 ? calls.size() : to); ++i) {
        if (match(calls[i]))
            return i;
    }
    return -1;
}

// A power cut must not cost the installation its files: before the journal records that the
// install is complete, every new file has reached the disk before its rename into place, and
// every folder that changed (a file renamed into it, an original linked aside, a folder made)
// has reached it after the change; the originals set aside go only after the end record.
TEST_F(LibraryUpdate, InstallReachesTheDiskBeforeTheJournalEndsIt)
{
    const QString traceFile = m_Dir.path() + "/fs.trace";
    ASSERT_NO_FATAL_FAILURE(updateWithLibrary("VX_FS_TRACE", traceFile));

    const QString root = installed() + "/";
    const QString canonicalRoot = QDir(installed()).canonicalPath() + "/";
    const QList<FsCall> calls = readTrace(traceFile, root, canonicalRoot);
    const auto inside = [&](const QString &path) { return path.startsWith(canonicalRoot); };
    const auto folderOf = [](const QString &path) { return QFileInfo(path).path(); };
    const auto synced = [&](const QString &path, int from, int to) {
        return indexOf(calls, [&](const FsCall &c) { return c.call == "fsync" && c.path == path; }, from, to) >= 0;
    };
    const int end = indexOf(calls, [](const FsCall &c) { return c.call == "E"; });
    ASSERT_GE(end, 0) << "no end record was traced";
    EXPECT_EQ(indexOf(calls, [](const FsCall &c) { return c.call == "E"; }, end + 1), -1);

    int swaps = 0, asides = 0;
    for (int i = 0; i < calls.size(); ++i) {
        const FsCall &c = calls[i];
        // A staged file taking its destination's place; not the writers' own renames into
        // the staging name.
        const bool swap = c.call == "rename" && c.path.contains(".vxnew-") && !c.other.contains(".vxnew-")
            && inside(c.other);
        const bool changesFolder = swap || (c.call == "link" && inside(c.other))
            || (c.call == "mkdir" && inside(c.path));
        if (changesFolder && c.call != "mkdir" && i > end)
            ADD_FAILURE() << "changed after the end record: " << c.call.toStdString() << " " << c.path.toStdString();
        if (swap) {
            ++swaps;
            EXPECT_TRUE(synced(c.path, 0, i)) << "renamed into place unsynced: " << c.other.toStdString();
        }
        const QString changed = c.call == "mkdir" ? folderOf(c.path) : folderOf(c.other);
        if (changesFolder && i < end) {
            EXPECT_TRUE(synced(changed, i + 1, end)) << "folder not synced after " << c.call.toStdString() << " of "
                                                     << (c.other.isEmpty() ? c.path : c.other).toStdString();
        }
        if (c.call == "unlink" && c.path.contains(".vxaside-") && inside(c.path)) {
            ++asides;
            EXPECT_GT(i, end) << "original removed before the end record: " << c.path.toStdString();
        }
    }
    EXPECT_GT(swaps, 0);
    EXPECT_GT(asides, 0);
}

// Another process makes the session folder the updater was about to take, in the same
// moment (the library of the tests' own plays it): the updater takes a folder of its own and
// leaves that one, and what is in it, to its owner.
TEST_F(LibraryUpdate, SessionFolderMadeByAnotherIsNeverTaken)
{
    ASSERT_NO_FATAL_FAILURE(updateWithLibrary("VX_FS_RACE_MKDIR", "voxtrel_temp_"));
    const QString theirs = tempFolder() + "/voxtrel_temp_0";
    EXPECT_EQ(QDir(theirs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"taken-by-another"});
    EXPECT_EQ(leftovers(), QStringList{"voxtrel_temp_0"}) << "only the other's folder stays";
}

// Unattended, no box waits: with the images answering 500, the program ends by itself with
// the update's exit code and says why on stderr; another updater's lock ends it at once with
// its own code. Nothing of the installation changes.
TEST_F(UpdateTest, UnattendedRunEndsByItselfWithItsCode)
{
    const QString copy = m_Dir.path() + "/site";
    QDir().mkpath(copy);
    ASSERT_EQ(QProcess::execute("cp", {"-a", site() + "/.", copy}), 0);
    ASSERT_TRUE(QFile::remove(copy + "/2/update_macosx.ini._lzma2_"));
    ASSERT_NO_FATAL_FAILURE(serve(copy));
    ASSERT_NO_FATAL_FAILURE(installVersion1());
    const vxtest::TreeSnapshot before = snapshot(installed());
    m_Arguments = QStringList{"--unattended"};
    ASSERT_NO_FATAL_FAILURE(startUpdater());
    ASSERT_TRUE(m_StepOne->waitForFinished(120000)) << programReport().toStdString();
    EXPECT_EQ(m_StepOne->exitCode(), 2);
    const QString said = QString::fromLocal8Bit(m_StepOne->readAllStandardError());
    EXPECT_TRUE(said.contains("update_macosx.ini._lzma2_ returned 404")) << said.toStdString();
    EXPECT_TRUE(said.contains("Update cancelled")) << said.toStdString();
    expectInstallationUntouched(before);

    // Another updater holds the installation.
    const int held = ::open(QFile::encodeName(installed() + "/Contents").constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    ASSERT_NO_FATAL_FAILURE(startUpdater());
    ASSERT_TRUE(m_StepOne->waitForFinished(60000)) << programReport().toStdString();
    ::close(held);
    EXPECT_EQ(m_StepOne->exitCode(), 3);
    const QString busy = QString::fromLocal8Bit(m_StepOne->readAllStandardError());
    EXPECT_TRUE(busy.contains("is already running")) << busy.toStdString();
}

// Killed while a whole file comes in slowly, the next start of the same version continues
// the session: the same temp folder, the product ini already there is not fetched again, the
// file is continued from the bytes the killed run kept (one range request for the rest), and
// the update still ends exactly at version 2. The installed updater differs from every
// published base, so it is fetched whole.
TEST_F(UpdateTest, UpdateKilledMidDownloadResumesToTheSameEnd)
{
    ASSERT_NO_FATAL_FAILURE(serve(site(), QStringLiteral("40k")));
    ASSERT_NO_FATAL_FAILURE(installVersion1());
    QFile updater(installed() + "/Contents/SharedSupport/update.app/Contents/MacOS/update");
    ASSERT_TRUE(updater.open(QIODevice::Append));
    updater.write("locally rebuilt");
    updater.close();
    ASSERT_NO_FATAL_FAILURE(startUpdater(QStringLiteral("/slow/updater-images/client/")));
    const QString partial = tempFolder() + "/voxtrel_temp_0/update.app/Contents/MacOS/update._lzma2_.vxpart";
    ASSERT_TRUE(waitFor([&] { return QFileInfo(partial).size() > 0; }, 60000))
        << programReport().toStdString();
    endPrograms();
    const qint64 kept = QFileInfo(partial).size();
    const QString path = "/slow/updater-images/client/2/common_client/update.app/Contents/MacOS/update._lzma2_";
    const qint64 whole = QFileInfo(site() + "/2/common_client/update.app/Contents/MacOS/update._lzma2_").size();
    ASSERT_LT(kept, whole);
    EXPECT_TRUE(QFileInfo::exists(installed() + "/Contents/SharedSupport/update.ini"));

    ASSERT_NO_FATAL_FAILURE(startUpdater(QStringLiteral("/slow/updater-images/client/")));
    ASSERT_NO_FATAL_FAILURE(waitForClientStart());
    EXPECT_EQ(vxtest::treeDifferences(snapshot(bundle(2)), snapshot(installed())), "");
    EXPECT_EQ(leftovers().join(' ').toStdString(), "");
    const QMap<QString, int> counts = requestCounts(m_Server.transfers());
    EXPECT_EQ(counts.value("/slow/updater-images/client/2/update_macosx.ini._lzma2_"), 1);
    QList<Transfer> replies;
    for (const Transfer &t : m_Server.transfers()) {
        if (t.path == path)
            replies << t;
    }
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[1].status, 206);
    EXPECT_EQ(replies[1].bytes, whole - kept) << "the rest, and only the rest";
}

// A server that hands out one damaged file, a whole one (a damaged patch would give way to
// its whole file): the download check catches it before anything is installed, the
// installation stays version 1 (only the session record of the unfinished update is added),
// and the run log names the file.
TEST_F(UpdateTest, CorruptedFileLeavesVersionOneAndLogsTheReason)
{
    const QString copy = m_Dir.path() + "/site";
    QDir().mkpath(copy);
    ASSERT_EQ(QProcess::execute("cp", {"-a", site() + "/.", copy}), 0);
    const QString damaged = firstFile(copy + "/2/client/Resources", "welcome.txt.*");
    ASSERT_FALSE(damaged.isEmpty());
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
    file.seek(0);
    file.write(bytes);
    file.close();

    ASSERT_NO_FATAL_FAILURE(serve(copy));
    ASSERT_NO_FATAL_FAILURE(installVersion1());
    const vxtest::TreeSnapshot before = snapshot(installed());
    ASSERT_NO_FATAL_FAILURE(startUpdater());
    const QString fileName = QFileInfo(damaged).fileName();
    ASSERT_TRUE(waitFor([&] {
        const QString log = runLogs();
        return log.contains("Signature check failed for") && log.contains(fileName);
    }, 120000)) << programReport().toStdString();
    // An updater that went on regardless would have installed by now.
    QThread::msleep(2000);
    endPrograms();
    expectInstallationUntouched(before);
}

} // namespace
