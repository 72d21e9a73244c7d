// The fault matrix: a whole update on the nginx rig, broken in one way per case: a fetch
// answered wrongly (through the fault proxy), the disk, the folders or an install command
// failing, or the updater killed in one of its phases and started again. Every case must end
// with the installation exactly version 1 or exactly version 2 (modes included), nothing of
// the update beside the installation, and the reason in the run log, which carries every line
// the window showed. A few representative cases run in ctest; VX_FAULT_MATRIX=all runs them
// all (scripts/faults), and VX_FAULT_TABLE names a file that collects one row per case.
#include "e2efixture.h"

#include "processtable.h"
#include "support/treesnapshot.h"
#include "virtualdisplay.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace e2etest;

namespace {

class FaultMatrix;

// One case: what to break before the updater starts, and for kill cases when to kill it.
struct FaultCase {
    std::string name;
    bool fast;  // one of the representative cases ctest runs
    std::function<void(FaultMatrix &)> arrange;
    std::function<bool(FaultMatrix &)> killWhen;  // empty: not a kill case
    const char *message;                          // pattern the run log must match
    std::function<void(FaultMatrix &)> verify = {};     // more to check once the run is over
    std::function<void(FaultMatrix &)> meanwhile = {};  // done when killWhen holds, instead of the kill
};

const QString kImages = QStringLiteral("/updater-images/client/");

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
const QString kSlowImages = QStringLiteral("/slow/updater-images/client/");

class FaultMatrix : public UpdateTest, public ::testing::WithParamInterface<FaultCase>
{
public:
    // What the cases of the table arrange and watch.
    using UpdateTest::bundle;
    using UpdateTest::installed;
    using UpdateTest::publishRelease;
    using UpdateTest::site;
    using UpdateTest::m_Dir;
    using UpdateTest::m_ExtraEnvironment;
    using UpdateTest::record;
    using UpdateTest::tempFolder;
    using UpdateTest::m_Arguments;
    using UpdateTest::m_StepOne;
    using UpdateTest::snapshot;
    using UpdateTest::runLogs;
    using UpdateTest::leftovers;
    using UpdateTest::programReport;
    using UpdateTest::environment;
    using UpdateTest::waitFor;
    using UpdateTest::waitForClientStart;

    // A `swapPath` may name its file by a wildcard: a patch's name carries the digest of a
    // build's own file.
    void fault(Fault kind, const char *path, const char *swapPath = "")
    {
        rule({kind, QRegularExpression(QLatin1String(path)), servedFile(QLatin1String(swapPath))});
    }

    QString servedFile(const QString &path) const
    {
        if (!path.contains(QLatin1Char('*')))
            return path;
        const QFileInfo wanted(path.mid(kImages.size()));
        const QString folder = (m_Site.isEmpty() ? site() : m_Site) + QLatin1Char('/') + wanted.path();
        const QStringList found = QDir(folder).entryList({wanted.fileName()}, QDir::Files);
        return found.isEmpty() ? path : QFileInfo(path).path() + QLatin1Char('/') + found.first();
    }

    void rule(const FaultRule &rule)
    {
        if (!m_Proxy) {
            ASSERT_NO_FATAL_FAILURE(startProxy());
        }
        m_Proxy->setRule(rule);
    }

    // Serves a copy of another release's tree (at `rate` under /slow/), one of this case's
    // own whose files it may replace; the run must end as that release's `version2`.
    void useRelease(const QString &site, const QString &version2, const QString &rate)
    {
        m_Site = m_Dir.path() + QStringLiteral("/site");
        QString error;
        ASSERT_TRUE(runProgram("cp", {"-al", site, m_Site}, error)) << error.toStdString();
        m_Version2 = version2;
        m_Server.stop();
        ASSERT_NO_FATAL_FAILURE(serve(m_Site, rate));
    }

    // The replies of the paths matching `path`: as nginx sent them, and as the updater got
    // them (through the fault proxy when there is one).
    QList<Transfer> served(const QString &path) const { return matching(m_Server.transfers(), path); }
    QList<Transfer> fetched(const QString &path) const
    {
        return matching(m_Proxy ? m_Proxy->transfers() : m_Server.transfers(), path);
    }

    // Root ignores permission bits, so a folder is made unwritable with the immutable flag.
    void immutable(const QString &path)
    {
        ASSERT_EQ(QProcess::execute("chattr", {"+i", path}), 0) << "chattr +i " << path.toStdString();
        m_Immutable << path;
    }

    bool mountSmall(const QString &path, const QString &size)
    {
        QDir().mkpath(path);
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs", path}) != 0)
            return false;
        m_Mounts << path;
        return true;
    }

    void prepareInstall()
    {
        if (!QFileInfo::exists(installed()))
            installVersion1();
    }

    QByteArray journal() const
    {
        QFile journal(tempFolder() + QStringLiteral("/voxtrel_temp_0/install.journal"));
        return journal.open(QIODevice::ReadOnly) ? journal.readAll() : QByteArray();
    }

    int journalLines() const { return journal().count('\n'); }

    // A locally rebuilt updater matches no published base, so the update brings it whole.
    void rebuildInstalledUpdater()
    {
        QFile updater(installed() + "/Contents/SharedSupport/update.app/Contents/MacOS/update");
        if (updater.open(QIODevice::Append))
            updater.write("locally rebuilt");
    }

    bool logShows(const char *text) const { return runLogs().contains(QLatin1String(text)); }

    // The server path of the published patch of `file` in `folder` of version 2.
    static QString publishedPatch(const QString &folder, const QString &file)
    {
        const QStringList names = QDir(site() + "/2/" + folder).entryList({file + ".*_patch_"}, QDir::Files);
        return names.size() == 1 ? "/updater-images/client/2/" + folder + "/" + names.first() : QString();
    }

    void secondUpdaterMeanwhile();
    void killUpdaterLeavingItsCommand();

    // The settings file beside the installed updater, where the session record lies too.
    void writeSettings(const QByteArray &text)
    {
        QFile file(installed() + "/Contents/SharedSupport/update.ini");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // A folder beside the installation that no update may change: it keeps its keep.txt.
    QString m_Untouchable;
    // The run must not reach the image server at all.
    bool m_NoImageRequests = false;

    // Runs the updaters of this case on a display of their own, where a test can answer
    // their boxes; without Xvfb and xdotool they stay offscreen and no box is answered. A
    // display that is there but does not start fails the case: its exit codes would go
    // unchecked.
    void useDisplay()
    {
        if (!VirtualDisplay::available())
            return;
        QString error;
        m_Display.reset(new VirtualDisplay);
        if (!m_Display->start(error)) {
            m_Display.reset();
            ADD_FAILURE() << error.toStdString();
            return;
        }
        m_ExtraEnvironment.insert("DISPLAY", m_Display->name());
        m_ExtraEnvironment.insert("QT_QPA_PLATFORM", "xcb");
    }
    // Answers the box that ends `program` and checks the code it then exits with.
    void answerBoxAndExpectExit(QProcess &program, int exitCode)
    {
        if (!m_Display)
            return;
        const auto ended = [&] { return program.state() == QProcess::NotRunning || program.waitForFinished(10); };
        // A sanitized program checks its heap for leaks on the way out, which takes a while
        // on a busy machine.
        ASSERT_TRUE(m_Display->pressReturnUntil(ended, 120000)) << programReport().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), exitCode);
    }
    void answerFatalErrorBox() { answerBoxAndExpectExit(*m_StepOne, 2); }
    std::unique_ptr<VirtualDisplay> m_Display;
    // The updater of a second installation, when a case has one.
    std::unique_ptr<QProcess> m_Other;

    QString m_ImagePath = kImages;
    QString m_SkipReason;
    QString m_Site;      // the tree served, when not the shared release's
    QString m_Version2;  // what version 2 is, when not the shared release's

protected:
    void TearDown() override
    {
        endPrograms();
        releaseLocalFaults();
        UpdateTest::TearDown();
    }

    void releaseLocalFaults()
    {
        for (const QString &path : qAsConst(m_Immutable))
            QProcess::execute("chattr", {"-i", path});
        m_Immutable.clear();
        for (const QString &path : qAsConst(m_Mounts))
            QProcess::execute("umount", {"-l", path});
        m_Mounts.clear();
    }

    static QList<Transfer> matching(const QList<Transfer> &transfers, const QString &path)
    {
        QList<Transfer> found;
        const QRegularExpression pattern(path);
        for (const Transfer &t : transfers) {
            if (pattern.match(t.path).hasMatch())
                found << t;
        }
        return found;
    }

    void run();
    void restartAfterKill();
    bool ended();
    void report(const QString &outcome, const QString &tree, const QString &message);

    QStringList m_Immutable;
    QStringList m_Mounts;
};

const char *const kContentMessages = "Could not verify the product ini|Signature check failed|Could not patch|Could not unpack|Could not unzip";

// Each fetch of an update, and a fault of each kind on it. A stall breaks only the first
// request, so the retry shows the update survives it; every other fault is served every time.
struct Fetch {
    const char *name;
    const char *path;
    const char *otherFile;  // a real file of another kind, for a wrong digest or signature
};
const Fetch kFetches[] = {
    {"version reply", "^/vx3-client-2$", nullptr},
    {"product ini", "/vx3_client_macosx\\.ini\\._lzma2_$", "/updater-images/client/2/update_macosx.ini._lzma2_"},
    {"signature", "/vx3_client_macosx\\.ini\\.sig$", "/updater-images/client/2/update_macosx.ini.sig"},
    {"whole file", "/Resources/welcome\\.txt\\._lzma2_$", "/updater-images/client/2/client/Resources/strings.txt._lzma2_"},
    {"patch", "/MacOS/vx3client_mac\\.[0-9a-f]+_patch_$", nullptr},
};

struct FaultKind {
    const char *name;
    Fault fault;
    const char *message;  // what the run log says for a file; the version reply has its own
};
const FaultKind kFaultKinds[] = {
    {"404", Fault::NotFound, "returned 404"},
    {"500", Fault::ServerError, "returned 500"},
    {"redirect", Fault::Redirect, "returned 302"},
    {"redirect loop", Fault::RedirectLoop, "returned 302"},
    {"stall", Fault::Stall, "timed out"},
    {"dropped mid-body", Fault::Drop, "Unable to download"},
    {"truncated body", Fault::Truncate, kContentMessages},
    {"flipped byte", Fault::FlipByte, kContentMessages},
    {"tampered signature", Fault::SwapBody, kContentMessages},
    {"wrong SHA-512", Fault::SwapBody, kContentMessages},
};

std::vector<FaultCase> networkCases()
{
    std::vector<FaultCase> cases;
    for (const Fetch &fetch : kFetches) {
        for (const FaultKind &kind : kFaultKinds) {
            const bool signatureFault = QLatin1String(kind.name) == QLatin1String("tampered signature");
            const bool digestFault = QLatin1String(kind.name) == QLatin1String("wrong SHA-512");
            const QString fetchName = QLatin1String(fetch.name);
            // A signature guards the product ini; a digest guards the files it lists.
            if ((signatureFault && fetchName != "signature" && fetchName != "product ini")
                || (digestFault && fetchName != "whole file" && fetchName != "patch"))
                continue;
            // A patch's name carries its base's digest, which differs from build to build: the
            // other patch is looked up in the release this build published.
            const bool otherPatch = digestFault && fetchName == "patch";
            const char *other = fetch.otherFile;
            const bool versionReply = fetchName == "version reply";
            const Fault fault = kind.fault;
            const char *path = fetch.path;
            // The version reply is not signed: broken, it leaves nothing known to install, or
            // names a version whose signed ini then decides (a flipped byte in a text field
            // changes nothing that matters).
            const char *message = versionReply
                ? (kind.fault == Fault::Stall ? "Failed to query latest client"
                                              : "Failed to query latest client|Update server returned|returned 404|Update successfully finished")
                : kind.message;
            const std::string name = std::string(fetch.name) + " / " + kind.name;
            const bool fast = (fetchName == "patch" && kind.fault == Fault::FlipByte)
                || (fetchName == "signature" && signatureFault) || (fetchName == "version reply" && kind.fault == Fault::NotFound);
            cases.push_back({name, fast,
                             [fault, path, other, otherPatch](FaultMatrix &t) {
                                 const QString swap = otherPatch ? t.publishedPatch("client/Frameworks", "libvxdemogreeting.dylib")
                                                                 : QString::fromLatin1(other ? other : "");
                                 t.fault(fault, path, qPrintable(swap));
                             },
                             {}, message});
        }
    }
    return cases;
}

void installCommandFault(FaultMatrix &t, const char *how)
{
    t.m_ExtraEnvironment.insert("VX_DEMO_POSTINSTALL_FAULT", how);
}

std::vector<FaultCase> localCases()
{
    return {
        {"install folder not writable", true,
         [](FaultMatrix &t) {
             t.prepareInstall();
             t.immutable(t.installed() + "/Contents/MacOS");
         },
         {}, "rolling back file updates"},
        {"disk full (installation)", false,
         [](FaultMatrix &t) {
             // Room for version 1 and a little, not for a new copy of the updater beside the old.
             if (!t.mountSmall(t.m_Dir.path() + "/install", "1300k"))
                 t.m_SkipReason = "cannot mount a tmpfs here";
         },
         {}, "rolling back file updates|Could not"},
        {"disk full (temp folder)", false,
         [](FaultMatrix &t) {
             if (!t.mountSmall(t.tempFolder(), "400k")) {
                 t.m_SkipReason = "cannot mount a tmpfs here";
                 return;
             }
             QFile(t.tempFolder() + "/vx3_update_log").open(QIODevice::WriteOnly);
         },
         {}, "Could not|Error writing|Unable to|No space"},
        {"temp folder read-only", false,
         [](FaultMatrix &t) {
             QDir().mkpath(t.tempFolder() + "/voxtrel_update_log");
             t.immutable(t.tempFolder());
         },
         {}, "Unable to create temp directory"},
        {"temp folder missing", false,
         [](FaultMatrix &t) { t.m_ExtraEnvironment.insert("TMPDIR", t.m_Dir.path() + "/no-such-tmp"); },
         {}, ""},
        {"install command exits 1", true, [](FaultMatrix &t) { installCommandFault(t, "fail"); }, {},
         "Failed to complete Resources/finish-install, exit code: 1"},
        {"install command crashes", false, [](FaultMatrix &t) { installCommandFault(t, "crash"); }, {},
         "Update cancelled"},
        {"install command hangs", false, [](FaultMatrix &t) { installCommandFault(t, "hang"); }, {},
         "Starting Resources/finish-install"},
    };
}

std::vector<FaultCase> killCases()
{
    std::vector<FaultCase> cases = {
        {"kill -9 while downloading", false,
         [](FaultMatrix &t) {
             t.m_ImagePath = kSlowImages;
             t.prepareInstall();
             t.rebuildInstalledUpdater();
         },
         [](FaultMatrix &t) {
             return QFileInfo(t.tempFolder() + "/voxtrel_temp_0/update.app/Contents/MacOS/update._lzma2_.vxpart").size() > 0;
         },
         "Previous update session for v. 2 found"},
        {"kill -9 while unpacking and patching", false, nullptr,
         [](FaultMatrix &t) { return t.logShows("HAS PATCH") || t.logShows("Patching"); },
         "Update successfully finished"},
        {"kill -9 between the steps", true, nullptr,
         [](FaultMatrix &t) { return QFileInfo::exists(t.tempFolder() + "/vx3clientupdateargs"); },
         "Update successfully finished"},
        {"kill -9 while running commands", false, [](FaultMatrix &t) { installCommandFault(t, "hang"); },
         [](FaultMatrix &t) { return !t.record("postinstall-ran").isEmpty(); },
         "Update successfully finished", {}, [](FaultMatrix &t) { t.killUpdaterLeavingItsCommand(); }},
    };
    // Installing: killed once the journal holds k lines (its first line is the header).
    for (int lines : {2, 4, 6, 9}) {
        const std::string name = "kill -9 installing, journal at " + std::to_string(lines) + " lines";
        cases.push_back({name, lines == 6, nullptr,
                         [lines](FaultMatrix &t) { return t.journalLines() >= lines; },
                         "Update successfully finished"});
    }
    // The installed updater is the program the next start needs, so the kill comes while
    // its new version is being made beside it.
    cases.push_back({"kill -9 while the updater replaces its own program", true,
                     [](FaultMatrix &t) {
                         t.prepareInstall();
                         t.rebuildInstalledUpdater();
                     },
                     [](FaultMatrix &t) { return t.journal().contains("MacOS%2Fupdate.vx"); },
                     "Update successfully finished"});
    return cases;
}

// A release whose version 2 brings a 20 MB file that does not compress, published by the
// release tools like the shared one: the large download a flaky line breaks off.
const char *const kBigFile = "/client/Resources/recordings\\.bin\\.(_lzma2_|gz)$";

struct BigRelease {
    QString site, version2, error;
};

const BigRelease &bigRelease(const QString &demoBundles)
{
    static QTemporaryDir dir;
    static BigRelease release;
    if (!release.site.isEmpty() || !release.error.isEmpty())
        return release;
    const QString bundles = dir.path() + QStringLiteral("/bundles");
    release.version2 = bundles + QStringLiteral("/v2/Voxtrel 3 Client.app");
    QByteArray data(20 << 20, '\0');
    quint64 x = 0x9e3779b97f4a7c15ull;
    for (int i = 0; i < data.size(); ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        data[i] = char(x >> 24);
    }
    QFile big(release.version2 + QStringLiteral("/Contents/Resources/recordings.bin"));
    if (!runProgram("cp", {"-a", demoBundles, bundles}, release.error))
        return release;
    if (!big.open(QIODevice::WriteOnly) || big.write(data) != data.size()) {
        release.error = QStringLiteral("cannot write ") + big.fileName();
        return release;
    }
    big.close();
    if (FaultMatrix::publishRelease(bundles, dir.path() + QStringLiteral("/site"), release.error))
        release.site = dir.path() + QStringLiteral("/site");
    return release;
}

// The shared release with one patch of the client replaced by another the release tool
// made, the product ini carrying its digest and signed again: a patch whose download is
// fine but which cannot be used.
void publishOtherPatch(FaultMatrix &t, const QString &from, const QString &to)
{
    const QString site = t.m_Dir.path() + QStringLiteral("/patched-site");
    const QString version = site + QStringLiteral("/2/");
    const QString ini = version + QStringLiteral("vx3_client_macosx.ini");
    QString error;
    ASSERT_TRUE(runProgram("cp", {"-a", FaultMatrix::site(), site}, error)) << error.toStdString();
    const QStringList patches = QDir(version + "client/MacOS").entryList({"vx3client_mac.*_patch_"});
    ASSERT_EQ(patches.size(), 1);
    const QString patch = version + "client/MacOS/" + patches.first();
    const QByteArray before = readAll(patch);
    ASSERT_TRUE(runProgram(VXPATCH_PATH, {"make", from, to, patch}, error)) << error.toStdString();
    const QByteArray after = readAll(patch);
    ASSERT_TRUE(runProgram(VXPATCH_PATH, {"unpack", ini + "._lzma2_", ini}, error)) << error.toStdString();
    QByteArray text = readAll(ini);
    const auto field = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex() + "::"
            + QByteArray::number(bytes.size()) + "::";
    };
    ASSERT_EQ(text.count(field(before)), 1);
    text.replace(field(before), field(after));
    QFile out(ini);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(text);
    out.close();
    ASSERT_TRUE(runProgram(VXRELEASE_PATH, {"sign", "--key", VX_SOURCE_DIR "/resources/keys/demo_private.der", ini}, error))
        << error.toStdString();
    ASSERT_TRUE(QFile::remove(ini + "._lzma2_"));
    ASSERT_TRUE(runProgram(VXPATCH_PATH, {"pack", ini, ini + "._lzma2_"}, error)) << error.toStdString();
    QFile::remove(ini);
    t.useRelease(site, FaultMatrix::bundle(2), QStringLiteral("40k"));
}

void useBigRelease(FaultMatrix &t, const QString &rate = QStringLiteral("40k"))
{
    const QString versionFolder = QFileInfo(FaultMatrix::bundle(1)).path();
    const BigRelease &release = bigRelease(QFileInfo(versionFolder).path());
    ASSERT_TRUE(release.error.isEmpty()) << release.error.toStdString();
    t.useRelease(release.site, release.version2, rate);
}

qint64 bigFileSize(const FaultMatrix &t)
{
    QDirIterator it(t.m_Site + "/2/client/Resources", {"recordings.bin.*"}, QDir::Files);
    return it.hasNext() ? QFileInfo(it.next()).size() : -1;
}

qint64 bytesOf(const QList<Transfer> &transfers)
{
    qint64 sum = 0;
    for (const Transfer &transfer : transfers)
        sum += transfer.bytes;
    return sum;
}

// The big file was continued: nginx answered a range with the rest and no more, and the
// updater got at most `percent` of the file in all (what a kill cut off in flight is lost).
void expectResumed(FaultMatrix &t, int percent)
{
    const qint64 size = bigFileSize(t);
    QList<Transfer> rests;
    for (const Transfer &transfer : t.served(kBigFile)) {
        if (transfer.status == 206)
            rests << transfer;
    }
    ASSERT_EQ(rests.size(), 1);
    EXPECT_GT(rests.first().bytes, 0);
    EXPECT_LE(rests.first().bytes, size - size / 2);
    EXPECT_LE(bytesOf(t.fetched(kBigFile)), size * percent / 100) << "of " << size;
}

// The retry asked for the rest, and the server sent the whole file: ranges ignored, or the
// file no longer the one the kept bytes came from.
void expectFetchedWholeAgain(FaultMatrix &t)
{
    const QList<Transfer> replies = t.served(kBigFile);
    ASSERT_EQ(replies.size(), 2);
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_EQ(replies[1].bytes, bigFileSize(t));
}

// What a release replaced on the server looks like to nginx: another file, its validators
// new, with `bytes` in it.
void replaceOnServer(const QString &path, const QByteArray &bytes)
{
    QFile file(path + ".new");
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return;
    file.setFileTime(QDateTime::currentDateTime().addSecs(3600), QFileDevice::FileModificationTime);
    file.close();
    std::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData());
}

FaultCase replacedBetweenAttempts(const char *name, bool sameBytes, const char *message)
{
    return {name, false,
            [sameBytes](FaultMatrix &t) {
                useBigRelease(t);
                FaultRule rule{Fault::DropOnce, QRegularExpression(QLatin1String(kBigFile)), QString()};
                rule.afterFault = [&t, sameBytes] {
                    QDirIterator it(t.m_Site + "/2/client/Resources", {"recordings.bin.*"}, QDir::Files);
                    const QString path = it.next();
                    QByteArray bytes = readAll(path);
                    if (!sameBytes)
                        bytes[bytes.size() / 3] = char(bytes[bytes.size() / 3] ^ 0x10);
                    replaceOnServer(path, bytes);
                };
                t.rule(rule);
            },
            {}, message, expectFetchedWholeAgain};
}

// Downloads that break off, and patches that cannot be used.
std::vector<FaultCase> resumeAndFallbackCases()
{
    return {
        {"20 MB file dropped at half", true,
         [](FaultMatrix &t) {
             useBigRelease(t);
             t.fault(Fault::DropOnce, kBigFile);
         },
         {}, "Resuming client/Resources/recordings\\.bin", [](FaultMatrix &t) { expectResumed(t, 100); }},
        {"server ignoring ranges", false,
         [](FaultMatrix &t) {
             useBigRelease(t);
             FaultRule rule{Fault::DropOnce, QRegularExpression(QLatin1String(kBigFile)), QString()};
             rule.ignoreRanges = true;
             t.rule(rule);
         },
         {}, "Server sent the whole file", expectFetchedWholeAgain},
        replacedBetweenAttempts("file re-uploaded on the server between two attempts", true,
                                "Server sent the whole file"),
        replacedBetweenAttempts("file changed on the server between two attempts", false,
                                "Signature check failed"),
        {"kill -9 at half of a large download, then restart", false,
         [](FaultMatrix &t) {
             useBigRelease(t, QStringLiteral("2m"));
             t.m_ImagePath = kSlowImages;
         },
         [](FaultMatrix &t) {
             QDirIterator it(t.tempFolder() + "/voxtrel_temp_0/Resources", {"recordings.bin.*.vxpart"}, QDir::Files);
             return it.hasNext() && QFileInfo(it.next()).size() >= bigFileSize(t) / 2;
         },
         "Resuming client/Resources/recordings\\.bin", [](FaultMatrix &t) { expectResumed(t, 125); }},
        {"patch refused by the engine", true,
         [](FaultMatrix &t) {
             const QString client = FaultMatrix::bundle(2) + "/Contents/MacOS/vx3client_mac";
             publishOtherPatch(t, client, client);
         },
         {}, "cannot be used: the patch engine refused it",
         [](FaultMatrix &t) { EXPECT_EQ(t.served("/MacOS/vx3client_mac\\._lzma2_$").size(), 1); }},
        {"patch whose result fails its SHA-512", false,
         [](FaultMatrix &t) {
             publishOtherPatch(t, FaultMatrix::bundle(1) + "/Contents/MacOS/vx3client_mac",
                               FaultMatrix::bundle(1) + "/Contents/Resources/strings.txt");
         },
         {}, "cannot be used: its result does not match its SHA-512",
         [](FaultMatrix &t) { EXPECT_EQ(t.served("/MacOS/vx3client_mac\\._lzma2_$").size(), 1); }},
    };
}

// One updater per installation, and settings that cannot turn the updater against the
// machine: a second updater started in each phase of the first, an invalid proxy, a session
// record naming a folder that is no session, an empty journal left by a crash.
std::vector<FaultCase> guardCases()
{
    const auto second = [](FaultMatrix &t) { t.secondUpdaterMeanwhile(); };
    const char *refused = "An update of .* is already running";
    return {
        {"second updater while downloading", true,
         [](FaultMatrix &t) {
             t.m_ImagePath = kSlowImages;
             t.prepareInstall();
             t.rebuildInstalledUpdater();
         },
         [](FaultMatrix &t) {
             return QFileInfo(t.tempFolder() + "/voxtrel_temp_0/update.app/Contents/MacOS/update._lzma2_.vxpart").size() > 0;
         },
         refused, {}, second},
        {"second updater while installing", true, nullptr, [](FaultMatrix &t) { return t.journalLines() >= 4; },
         refused, {}, second},
        {"second updater while running a command", false, [](FaultMatrix &t) { installCommandFault(t, "hold"); },
         [](FaultMatrix &t) { return !t.record("postinstall-ran").isEmpty(); }, refused, {}, second},
        // The box stays open past the start timer, which must start nothing behind it.
        {"invalid proxy", true,
         [](FaultMatrix &t) {
             t.prepareInstall();
             t.writeSettings("[update]\nproxy=http://:3128\n");
             t.m_NoImageRequests = true;
             t.useDisplay();
         },
         [](FaultMatrix &t) { return t.logShows("is an invalid proxy") && t.logShows("onStartUpdate"); },
         "'http://:3128' is an invalid proxy", {}, [](FaultMatrix &t) { t.answerFatalErrorBox(); }},
        {"session record naming a folder outside the temp folder", false,
         [](FaultMatrix &t) {
             t.prepareInstall();
             const QString outside = t.m_Dir.path() + "/voxtrel_temp_7";
             QDir().mkpath(outside);
             QFile keep(outside + "/keep.txt");
             keep.open(QIODevice::WriteOnly);
             keep.write("not the updater's");
             keep.close();
             t.writeSettings("[current]\nversion=1\ndir=" + outside.toUtf8() + "\nvx3dir=\ntype=update_macosx\n");
             t.m_Untouchable = outside;
         },
         {}, "The recorded session folder .* is left alone"},
        {"empty journal in the session folder", false,
         [](FaultMatrix &t) {
             t.prepareInstall();
             const QString session = t.tempFolder() + "/voxtrel_temp_0";
             QDir().mkpath(session);
             QFile(session + "/install.journal").open(QIODevice::WriteOnly);
             t.writeSettings("[current]\nversion=1\ndir=" + session.toUtf8() + "\nvx3dir=\ntype=update_macosx\n");
         },
         {}, "Update successfully finished"},
    };
}

// The installation is version 2 exactly.
void expectVersionTwo(FaultMatrix &t)
{
    EXPECT_EQ(vxtest::treeDifferences(FaultMatrix::snapshot(FaultMatrix::bundle(2)), FaultMatrix::snapshot(t.installed())), "");
}

// Files of the installation that an account other than the owner could change.
QStringList writableByOthers(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!it.fileInfo().isSymLink() && (it.fileInfo().permissions() & QFileDevice::WriteOther))
            found << path;
    }
    return found;
}

// A second installation of version 1 beside the first, sharing its temp folder, updated by
// its own updater started in the same moment; its client says so in a record of its own.
const char *const kOtherInstallation = "/other/Voxtrel 3 Client.app";

void installSecondInstallation(FaultMatrix &t)
{
    t.prepareInstall();
    QDir().mkpath(t.m_Dir.path() + "/other");
    QString error;
    ASSERT_TRUE(runProgram("cp", {"-a", t.installed(), t.m_Dir.path() + "/other/"}, error)) << error.toStdString();
}

void startSecondInstallation(FaultMatrix &t)
{
    const QString other = t.m_Dir.path() + kOtherInstallation;
    QProcessEnvironment env = t.environment();
    env.insert("VX_DEMO_START_RECORD", t.m_Dir.path() + "/other-client-started");
    t.m_Other.reset(new QProcess);
    t.m_Other->setProcessEnvironment(env);
    t.m_Other->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    t.m_Other->start(other + "/Contents/SharedSupport/update.app/Contents/MacOS/update", QStringList());
    ASSERT_TRUE(t.m_Other->waitForStarted(10000));
}

// A patch that cannot be had, a product ini damaged once on the way, two installations
// sharing a temp folder, a new program in MacOS/, and an unattended run.
std::vector<FaultCase> fallbackAndSessionCases()
{
    std::vector<FaultCase> cases;
    const struct {
        const char *step;
        const char *patch;
        const char *whole;
    } patches[] = {
        {"step one", "/update\\.app/Contents/MacOS/update\\.[0-9a-f]+_patch_$", "/update\\.app/Contents/MacOS/update\\._lzma2_$"},
        {"step two", "/MacOS/vx3client_mac\\.[0-9a-f]+_patch_$", "/MacOS/vx3client_mac\\._lzma2_$"},
    };
    const struct {
        const char *name;
        Fault fault;
        bool fast;
    } failures[] = {
        {"404", Fault::NotFound, true},
        {"403", Fault::Forbidden, false},
        {"stalled on every attempt", Fault::StallAlways, false},
    };
    for (const auto &p : patches) {
        for (const auto &f : failures) {
            const char *patch = p.patch;
            const char *whole = p.whole;
            const Fault fault = f.fault;
            cases.push_back({std::string("patch of ") + p.step + " " + f.name, f.fast && QLatin1String(p.step) == QLatin1String("step two"),
                             [fault, patch](FaultMatrix &t) { t.fault(fault, patch); },
                             {}, "cannot be used: it could not be downloaded",
                             [whole](FaultMatrix &t) {
                                 expectVersionTwo(t);
                                 EXPECT_GE(t.served(whole).size(), 1) << "the whole file replaced the patch";
                                 EXPECT_TRUE(t.logShows("instead of the patch"));
                             }});
        }
    }
    cases.push_back({"product ini signature failing once, then served right", true,
                     [](FaultMatrix &t) {
                         FaultRule rule{Fault::SwapBody, QRegularExpression("/update_macosx\\.ini\\.sig$"),
                                        "/updater-images/client/2/vx3_client_macosx.ini.sig"};
                         t.rule(rule);
                     },
                     // Killed once the failed start has ended, as a user closes the window.
                     [](FaultMatrix &t) { return t.logShows("Update cancelled"); },
                     "Could not verify the product ini file",
                     [](FaultMatrix &t) {
                         expectVersionTwo(t);
                         EXPECT_EQ(t.served("/update_macosx\\.ini\\.sig$").size(), 2) << "fetched again by the next start";
                     }});
    cases.push_back({"two installations starting together in one temp folder", false,
                     installSecondInstallation, [](FaultMatrix &) { return true; }, "Update successfully finished",
                     [](FaultMatrix &t) {
                         expectVersionTwo(t);
                         const QString other = t.m_Dir.path() + kOtherInstallation;
                         EXPECT_EQ(vxtest::treeDifferences(FaultMatrix::snapshot(FaultMatrix::bundle(2)), FaultMatrix::snapshot(other)), "");
                         const QString logs = t.runLogs();
                         EXPECT_TRUE(logs.contains("voxtrel_temp_0") && logs.contains("voxtrel_temp_1"))
                             << "each updater in a session folder of its own";
                         EXPECT_EQ(t.leftovers().join(' ').toStdString(), "");
                     },
                     [](FaultMatrix &t) {
                         ASSERT_NO_FATAL_FAILURE(startSecondInstallation(t));
                         EXPECT_TRUE(FaultMatrix::waitFor([&] { return !t.record("other-client-started").isEmpty(); }, 150000))
                             << t.programReport().toStdString();
                         ASSERT_NO_FATAL_FAILURE(t.waitForClientStart());
                     }});
    cases.push_back({"new script in MacOS", true, nullptr, {}, "Update successfully finished",
                     [](FaultMatrix &t) {
                         expectVersionTwo(t);
                         const QFileInfo script(t.installed() + "/Contents/MacOS/vx3client_launch");
                         EXPECT_TRUE(script.isExecutable());
                         EXPECT_EQ(writableByOthers(t.installed()).join('\n').toStdString(), "");
                     }});
    cases.push_back({"unattended with a server answering 500", true,
                     [](FaultMatrix &t) {
                         t.m_Arguments = QStringList{"--unattended"};
                         // Step one's own fetch, so that the program started is the one that ends.
                         t.fault(Fault::ServerError, "/update_macosx\\.ini\\._lzma2_$");
                     },
                     {}, "returned 500",
                     [](FaultMatrix &t) {
                         ASSERT_EQ(t.m_StepOne->state(), QProcess::NotRunning) << "it ended by itself";
                         EXPECT_EQ(t.m_StepOne->exitCode(), 2);
                         const QString said = QString::fromLocal8Bit(t.m_StepOne->readAllStandardError());
                         EXPECT_TRUE(said.contains("update_macosx.ini._lzma2_ returned 500")) << said.toStdString();
                         EXPECT_TRUE(said.contains("Update cancelled")) << said.toStdString();
                     }});
    return cases;
}

std::vector<FaultCase> allCases()
{
    std::vector<FaultCase> cases = networkCases();
    for (const auto &more : {localCases(), killCases(), guardCases(), resumeAndFallbackCases(), fallbackAndSessionCases()})
        cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

// Only the cases ctest is to run are listed to it: a case skipped in its body would still
// cost the suite's publishing of the release.
std::vector<FaultCase> selectedCases()
{
    std::vector<FaultCase> cases = allCases();
    if (qEnvironmentVariable("VX_FAULT_MATRIX") != QLatin1String("all"))
        cases.erase(std::remove_if(cases.begin(), cases.end(), [](const FaultCase &c) { return !c.fast; }),
                    cases.end());
    return cases;
}

// A signal stops a process some time after kill() returns: every thread of it is stopped
// once each shows the state T (or has gone). Only the updaters are waited for: a shell
// waiting for a child it is starting stays in the kernel until the child runs.
bool stopped(qint64 pid)
{
    if (!processes::executable(pid).endsWith("/MacOS/update"))
        return true;
    for (char state : processes::threadStates(pid)) {
        if (state != 'T' && state != 't' && state != 'Z')
            return false;
    }
    return true;
}

// The first updater (and whatever it started) is stopped while the second runs, so that any
// change meanwhile is the second's; then it goes on and must end as version 2 all the same.
void FaultMatrix::secondUpdaterMeanwhile()
{
    const QList<qint64> first = programs();
    for (qint64 pid : first)
        ::kill(pid_t(pid), SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return std::all_of(first.begin(), first.end(), stopped); }, 10000));
    const auto tempTree = [this] {
        vxtest::TreeSnapshot tree = vxtest::snapshotTree(tempFolder());
        for (const QString &path : tree.keys())
            if (path.startsWith("voxtrel_update_log"))
                tree.remove(path);
        return tree;
    };
    const vxtest::TreeSnapshot installation = vxtest::snapshotTree(installed());
    const vxtest::TreeSnapshot temp = tempTree();
    useDisplay();
    QProcess second;
    second.setProcessEnvironment(environment());
    second.start(installed() + "/Contents/SharedSupport/update.app/Contents/MacOS/update", QStringList());
    const bool refused = waitFor([this] { return logShows("is already running"); }, 60000);
    EXPECT_TRUE(refused) << programReport().toStdString();
    answerBoxAndExpectExit(second, 3);
    second.kill();
    second.waitForFinished();
    EXPECT_EQ(vxtest::treeDifferences(installation, vxtest::snapshotTree(installed())), "");
    EXPECT_EQ(vxtest::treeDifferences(temp, tempTree()), "");
    for (qint64 pid : first)
        ::kill(pid_t(pid), SIGCONT);

    QFile(m_Dir.path() + "/postinstall-ran.go").open(QIODevice::WriteOnly);
    ASSERT_NO_FATAL_FAILURE(waitForClientStart());
    EXPECT_EQ(vxtest::treeDifferences(snapshot(bundle(2)), snapshot(installed())), "");
}

// Whether a process holds the advisory lock on `folder`, the way updaters lock what they
// work on.
bool lockedByOthers(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// A killed updater's install command lives on, as it does when a user's updater is killed;
// it must hold neither the installation nor the session, or the next start would find them
// taken. Then the rest ends, and the updater is started again.
void FaultMatrix::killUpdaterLeavingItsCommand()
{
    QList<qint64> updaters;
    for (qint64 pid : programs()) {
        if (processes::executable(pid).endsWith("/MacOS/update")) {
            ::kill(pid_t(pid), SIGKILL);
            updaters << pid;
        }
    }
    ASSERT_FALSE(updaters.isEmpty()) << programReport().toStdString();
    ASSERT_TRUE(waitFor([&] { return std::all_of(updaters.begin(), updaters.end(), processes::hasEnded); }, 30000))
        << programReport().toStdString();
    ASSERT_FALSE(programs().isEmpty()) << "the install command ended with its updater";
    for (const QString &folder : {installed() + "/Contents", tempFolder() + "/voxtrel_temp_0"})
        EXPECT_FALSE(lockedByOthers(folder)) << folder.toStdString() << " stays locked\n" << programReport().toStdString();
    endPrograms();
    ASSERT_NO_FATAL_FAILURE(restartAfterKill());
}

// The end of a run that is not killed: the client started, every program ended, the
// window reports the failure (and waits for the user), or the run got as far as the fault
// lets it: a hanging command has started, a run without a temp folder has asked for the
// version (it can keep no log).
bool FaultMatrix::ended()
{
    const QString log = runLogs();
    return !record("client-started").isEmpty()
        || (m_StepOne->state() == QProcess::NotRunning && !programsRunning())
        || log.contains(QLatin1String("Update cancelled")) || log.contains(QLatin1String("Configuration error"))
        || log.contains(QLatin1String("Update error:"))
        || log.contains(QLatin1String("Failed to query latest client"))
        || (m_ExtraEnvironment.contains("VX_DEMO_POSTINSTALL_FAULT") && !record("postinstall-ran").isEmpty())
        || (m_ExtraEnvironment.contains("TMPDIR") && !m_Server.transfers().isEmpty());
}

// Started again the way the client starts it: the installed updater, which finds the
// argument file when step one had finished. No kill may leave the installation without it.
void FaultMatrix::restartAfterKill()
{
    m_ExtraEnvironment = QProcessEnvironment();
    if (m_Proxy)
        m_Proxy->setRule({});
    const QString updater = installed() + "/Contents/SharedSupport/update.app/Contents/MacOS/update";
    ASSERT_TRUE(QFileInfo(updater).isExecutable()) << "the kill left no updater to start";
    ASSERT_NO_FATAL_FAILURE(startUpdater(m_ImagePath));
    ASSERT_NO_FATAL_FAILURE(waitForClientStart());
}

void FaultMatrix::run()
{
    const FaultCase &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(serve(site(), QStringLiteral("40k")));
    if (c.arrange)
        c.arrange(*this);
    if (!m_SkipReason.isEmpty()) {
        report("skipped", "-", m_SkipReason);
        GTEST_SKIP() << m_SkipReason.toStdString();
    }
    ASSERT_NO_FATAL_FAILURE(prepareInstall());
    vxtest::TreeSnapshot before = snapshot(installed());
    const vxtest::TreeSnapshot target = snapshot(m_Version2.isEmpty() ? bundle(2) : m_Version2);
    ASSERT_NO_FATAL_FAILURE(startUpdater(m_ImagePath));

    if (c.killWhen) {
        // The install phase lasts a fraction of a second: the moment is watched closely.
        QElapsedTimer clock;
        clock.start();
        while (!c.killWhen(*this)) {
            ASSERT_LT(clock.elapsed(), 120000) << programReport().toStdString();
            QThread::msleep(2);
        }
        if (c.meanwhile) {
            ASSERT_NO_FATAL_FAILURE(c.meanwhile(*this));
        } else {
            endPrograms();
            ASSERT_NO_FATAL_FAILURE(restartAfterKill());
        }
    } else {
        EXPECT_TRUE(waitFor([&] { return ended(); }, 150000)) << programReport().toStdString();
        // An updater that went on regardless would change something now.
        QThread::msleep(1500);
        endPrograms();
    }

    // Read while a small file system is still mounted over the installation or temp folder.
    vxtest::TreeSnapshot after = snapshot(installed());
    const QStringList beside = QDir(m_Dir.path() + "/install").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const QString log = runLogs();
    releaseLocalFaults();
    // The record of a session that did not end is the updater's own state, beside itself.
    before.remove("Contents/SharedSupport/update.ini");
    after.remove("Contents/SharedSupport/update.ini");
    if (!m_Untouchable.isEmpty()) {
        QFile keep(m_Untouchable + "/keep.txt");
        EXPECT_TRUE(keep.open(QIODevice::ReadOnly) && keep.readAll() == "not the updater's");
    }
    for (const Transfer &t : m_Server.transfers())
        EXPECT_FALSE(m_NoImageRequests && t.path.contains("updater-images")) << t.path.toStdString();
    const bool isOne = vxtest::treeDifferences(before, after).empty();
    const bool isTwo = vxtest::treeDifferences(target, after).empty();
    EXPECT_TRUE(isOne || isTwo) << "neither version 1 nor 2:\n"
                                << vxtest::treeDifferences(target, after);
    EXPECT_EQ(beside.join(' ').toStdString(), "Voxtrel 3 Client.app");

    const QRegularExpression wanted(QLatin1String(c.message));
    const QRegularExpressionMatch match = wanted.match(log);
    if (c.message[0]) {
        EXPECT_TRUE(match.hasMatch()) << "the run log does not say /" << c.message << "/:\n"
                                      << log.toStdString();
    }
    QString line;
    if (match.hasMatch()) {
        const int start = log.lastIndexOf('\n', match.capturedStart()) + 1;
        line = log.mid(start, log.indexOf('\n', match.capturedStart()) - start).section("|\t", 2).trimmed();
        line.remove(QRegularExpression(QStringLiteral("^Window: \"|\"$")));
    }
    report(isTwo ? "version 2" : isOne ? "version 1" : "MIXED",
           (isOne || isTwo) && beside.size() == 1 ? "identical" : "DIFFERS",
           c.message[0] ? (match.hasMatch() ? line : "MISSING") : "(not checked)");
    if (c.verify)
        c.verify(*this);
}

void FaultMatrix::report(const QString &outcome, const QString &tree, const QString &message)
{
    const QString table = qEnvironmentVariable("VX_FAULT_TABLE");
    if (table.isEmpty())
        return;
    QFile file(table);
    if (file.open(QIODevice::Append))
        file.write(QStringLiteral("%1\t%2\t%3\t%4\n")
                       .arg(QString::fromStdString(GetParam().name), outcome, tree, message.left(140))
                       .toUtf8());
}

TEST_P(FaultMatrix, EndsAsOneVersionAndSaysWhy)
{
    run();
}

std::string caseName(const ::testing::TestParamInfo<FaultCase> &info)
{
    std::string name;
    for (char ch : info.param.name)
        if (isalnum(static_cast<unsigned char>(ch)))
            name += ch;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultMatrix, ::testing::ValuesIn(selectedCases()), caseName);

} // namespace
