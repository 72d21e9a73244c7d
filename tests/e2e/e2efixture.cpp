/*
 * Provides the fixture and helpers for end-to-end update runs. Once per test program,
 * SetUpTestSuite makes the bundles and publishes release 2 into a shared temporary folder, and
 * keeps any error so each test's SetUp fails with it. Each test has a scratch folder holding
 * install, tmp and config. serve() starts nginx, startProxy() may put a fault proxy in front of
 * it, and serverUrl() points at whichever is in front. startUpdaterAt() writes the channel
 * configuration and starts step one with environment(). The wait and report helpers poll the
 * processes found below the scratch folder, and TearDown kills them before stopping the servers.
 */
#include "e2efixture.h"

#include "processtable.h"
#include "support/childsanitizers.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <csignal>

namespace e2etest {

// Created in SetUpTestSuite and deleted in TearDownTestSuite, so site() and bundle() work only
// between the two.
QTemporaryDir *UpdateTest::s_Work = nullptr;
// Empty unless a suite step failed; SetUp asserts on it, so every test reports the same cause.
QString UpdateTest::s_SetUpError;

namespace {

const QString kBundleName = QStringLiteral("Voxtrel 3 Client.app");

bool copyTree(const QString &from, const QString &to)
{
    QString error;
    // cp -a keeps the bundle's modes and links; the error text is dropped and callers see only
    // false.
    return runProgram(QStringLiteral("cp"), {"-a", from, to}, error);
}

} // namespace

bool runProgram(const QString &program, const QStringList &args, QString &error)
{
    QProcess process;
    // Merged so that the error text holds both output and diagnostics, in the order they were
    // written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    // No time limit: publishing the 20 MB release takes minutes on a busy machine, and a limit
    // would turn load into a failure; a program that never ends hangs ctest's own time-out.
    if (process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0)
        return true;
    error = QStringLiteral("%1 %2 failed:\n%3").arg(program, args.join(' '), QString::fromUtf8(process.readAll()));
    return false;
}

bool UpdateTest::publishRelease(const QString &bundles, const QString &out, QString &error)
{
    // Builds release 2 from the v1 and v2 bundles with the demo key; the versions step runs only
    // if publishing succeeded and sets the stable and alpha entries in out/vx3-client-2.
    const QStringList args{"publish", "--demo-key", "--key", VX_SOURCE_DIR "/resources/keys/demo_private.der",
                           "--description", bundles + "/release.txt",
                           "--from", bundles + "/v1/" + kBundleName,
                           bundles + "/v2/" + kBundleName, "2", out};
    return runProgram(VXRELEASE_PATH, args, error)
        && runProgram(VXRELEASE_PATH, {"versions", out + "/vx3-client-2", "stable=2:3.0.2", "alpha=2:3.0.2"}, error);
}

void UpdateTest::SetUpTestSuite()
{
    s_Work = new QTemporaryDir;
    const QString work = s_Work->path();
    QString error;
    // If making the bundles fails, publishing is skipped and the first error is kept.
    if (!runProgram(QStringLiteral(VX_SOURCE_DIR "/demo/make-bundles"), {VX_BINARY_DIR, work + "/bundles"}, error)
        || !publishRelease(work + "/bundles", work + "/site", error))
        s_SetUpError = error;
}

void UpdateTest::TearDownTestSuite()
{
    delete s_Work;
    s_Work = nullptr;
}

QString UpdateTest::site() { return s_Work->path() + QStringLiteral("/site"); }

QString UpdateTest::bundle(int version)
{
    return s_Work->path() + QStringLiteral("/bundles/v%1/").arg(version) + kBundleName;
}

void UpdateTest::SetUp()
{
    // Missing tools or builds skip the test instead of failing it.
    if (NginxServer::executable().isEmpty())
        GTEST_SKIP() << "nginx is not installed (scripts/bootstrap installs it)";
    for (const char *program : {"/update.app/Contents/MacOS/update", "/update.app/Contents/MacOS/open",
                                "/demo/v2/vx3client_mac"}) {
        if (!QFileInfo(QStringLiteral(VX_BINARY_DIR) + QLatin1String(program)).isExecutable())
            GTEST_SKIP() << program << " is not built";
    }
    ASSERT_TRUE(s_SetUpError.isEmpty()) << s_SetUpError.toStdString();
    // Made before each test because environment() points TMPDIR and VX3_CONFIG_DIR at these
    // folders.
    QDir().mkpath(tempFolder());
    QDir().mkpath(m_Dir.path() + QStringLiteral("/config"));
    // The marker asks the updater for its run log.
    QFile(tempFolder() + QStringLiteral("/vx3_update_log")).open(QIODevice::WriteOnly);
}

void UpdateTest::TearDown()
{
    // Programs are ended first, then the proxy that forwards to nginx, then nginx.
    endPrograms();
    if (m_Proxy)
        m_Proxy->stop();
    m_Server.stop();
}

QString UpdateTest::serverUrl(const QString &path) const
{
    return m_Proxy ? m_Proxy->url(path) : m_Server.url(path);
}

void UpdateTest::startProxy()
{
    // Replaces any earlier proxy; it forwards to nginx's port, so serve() has to have run first.
    m_Proxy.reset(new FaultProxy);
    QString error;
    ASSERT_TRUE(m_Proxy->start(m_Server.port(), error)) << error.toStdString();
}

void UpdateTest::serve(const QString &root, const QString &rate)
{
    QString error;
    ASSERT_TRUE(m_Server.start(root, m_Dir.path() + QStringLiteral("/nginx"), rate, error))
        << error.toStdString();
}

void UpdateTest::installVersion1()
{
    QDir().mkpath(m_Dir.path() + QStringLiteral("/install"));
    // The trailing slash makes cp put the bundle inside install/, the path installed() returns.
    ASSERT_TRUE(copyTree(bundle(1), m_Dir.path() + QStringLiteral("/install/")));
}

void UpdateTest::startUpdater(const QString &imagePath)
{
    startUpdaterAt(serverUrl(imagePath), serverUrl(QStringLiteral("/vx3-client-2")));
}

void UpdateTest::startUpdaterAt(const QString &imageUrl, const QString &versionUrl)
{
    QFile config(m_Dir.path() + QStringLiteral("/config/update.ini"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // Rewritten on each run with only the alpha channel, set to the image URL.
    config.write("[Channel]\nalpha=" + imageUrl.toUtf8() + "\n");
    config.close();

    QProcessEnvironment env = environment();
    // Overrides the value environment() set from serverUrl(), so a test can send the version
    // request elsewhere.
    env.insert("VX3_LOCAL_VERSION_SERVER", versionUrl);
    m_StepOne.reset(new QProcess);
    m_StepOne->setProcessEnvironment(env);
    // What an unattended run says goes to stderr, which the test then reads.
    m_StepOne->setProcessChannelMode(m_Arguments.contains(QStringLiteral("--unattended"))
                                         ? QProcess::SeparateChannels
                                         : QProcess::ForwardedErrorChannel);
    // Started from inside the installation, where programs() later finds it and everything it
    // starts.
    m_StepOne->start(installed() + QStringLiteral("/Contents/SharedSupport/update.app/Contents/MacOS/update"), m_Arguments);
    ASSERT_TRUE(m_StepOne->waitForStarted(10000));
}

QProcessEnvironment UpdateTest::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The machine's own CA settings would have a test build load hundreds of certificates at
    // every start, seconds on a busy machine, where a production build trusts the system's
    // store as it comes; the tests that need a CA of their own name it.
    env.remove("SSL_CERT_FILE");
    env.remove("SSL_CERT_DIR");
    // Keeps the run's temporary files in the scratch folder, where leftovers(), runLogs() and
    // programReport() look for them.
    env.insert("TMPDIR", tempFolder());
    env.insert("VX3_CONFIG_DIR", m_Dir.path() + QStringLiteral("/config"));
    env.insert("VX3_LOCAL_VERSION_SERVER", serverUrl(QStringLiteral("/vx3-client-2")));
    env.insert("VX_DEMO_START_RECORD", m_Dir.path() + QStringLiteral("/client-started"));
    env.insert("VX_DEMO_POSTINSTALL_RECORD", m_Dir.path() + QStringLiteral("/postinstall-ran"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Inserted last, so a test's extra variables override any set above.
    env.insert(m_ExtraEnvironment);
    vxtest::passSanitizerSettings(env, m_Dir.path());
    return env;
}

void UpdateTest::waitForClientStart()
{
    ASSERT_TRUE(m_StepOne->waitForFinished(120000)) << "step one did not end\n" << programReport().toStdString();
    EXPECT_EQ(m_StepOne->exitCode(), 0);
    // The demo client writes its start record into the scratch folder; until that file has content
    // the client has not run.
    ASSERT_TRUE(waitFor([this] { return !record("client-started").isEmpty(); }, 120000))
        << "the client was not started\n" << programReport().toStdString();
    // Step two closes right after starting the client; a sanitized one checks its heap first.
    EXPECT_TRUE(waitFor([this] { return programs().isEmpty(); }, 60000)) << programReport().toStdString();
}

void UpdateTest::endPrograms()
{
    // Step one is a child of the test, so it is killed and reaped through QProcess.
    if (m_StepOne && m_StepOne->state() != QProcess::NotRunning) {
        m_StepOne->kill();
        m_StepOne->waitForFinished(5000);
    }
    // A program not yet killed may start another meanwhile, so the rounds go on until none is
    // left; and the next start may come only once each killed one has let go of its files.
    QList<qint64> killed;
    // Each 50 ms round kills every program still running and remembers its pid. The wait ends only
    // when a round finds none and every pid ever killed has ended, so a program that a dying one
    // started between rounds is caught too; the limit is 30 s.
    const bool allEnded = waitFor([&] {
        const QList<qint64> running = programs();
        for (qint64 pid : running) {
            ::kill(pid_t(pid), SIGKILL);
            if (!killed.contains(pid))
                killed << pid;
        }
        return running.isEmpty() && std::all_of(killed.begin(), killed.end(), processes::hasEnded);
    }, 30000);
    EXPECT_TRUE(allEnded) << "killed programs did not end\n" << programReport().toStdString();
}

bool UpdateTest::programsRunning() const
{
    return !programs().isEmpty();
}

QList<qint64> UpdateTest::programs() const
{
    return processes::below(m_Dir.path());
}

QString UpdateTest::programReport() const
{
    QString text;
    QStringList logsShown;
    // Empty when no run log was asked for or could be written.
    const QString logFolder = QFileInfo(tempFolder() + QStringLiteral("/voxtrel_update_log")).canonicalFilePath();
    const QList<qint64> running = programs();
    if (running.isEmpty())
        text += QStringLiteral("--- no program of the run is running\n");
    for (qint64 pid : running) {
        text += QStringLiteral("--- running: %1, threads %2: %3\n")
                    .arg(QString::number(pid), QString::fromLatin1(processes::threadStates(pid)),
                         processes::commandLine(pid));
        for (const QString &file : processes::openFiles(pid)) {
            // The added '/' keeps a sibling folder with the same prefix from matching, and the
            // contains check shows a log only once when several processes hold it.
            if (!logFolder.isEmpty() && file.startsWith(logFolder + '/') && !logsShown.contains(file))
                logsShown << file;
        }
    }
    // Without an updater running, the last one to write says where the run stopped.
    if (logsShown.isEmpty() && !logFolder.isEmpty()) {
        // Sorted by name, so the last name in that order is shown.
        const QStringList logs = QDir(logFolder).entryList({"*.log"}, QDir::Files, QDir::Name);
        if (!logs.isEmpty())
            logsShown << logFolder + '/' + logs.last();
    }
    for (const QString &file : qAsConst(logsShown)) {
        QFile log(file);
        // A log that cannot be opened reads as empty but is still named.
        log.open(QIODevice::ReadOnly);
        text += QStringLiteral("--- run log %1:\n%2").arg(file, QString::fromUtf8(log.readAll()));
    }
    // Names any process holding the installation's Contents or the first session folder open.
    for (const QString &folder : {installed() + QStringLiteral("/Contents"), tempFolder() + QStringLiteral("/voxtrel_temp_0")}) {
        for (qint64 pid : processes::holding(folder))
            text += QStringLiteral("--- %1 is open in %2: %3\n").arg(folder, QString::number(pid), processes::commandLine(pid));
    }
    return text;
}

QString UpdateTest::record(const char *name) const
{
    QFile file(m_Dir.path() + QLatin1Char('/') + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

vxtest::TreeSnapshot UpdateTest::snapshot(const QString &bundle)
{
    return vxtest::snapshotTree(bundle, vxtest::Times::Ignore);
}

void UpdateTest::expectInstallationUntouched(const vxtest::TreeSnapshot &before) const
{
    vxtest::TreeSnapshot after = snapshot(installed());
    after.remove("Contents/SharedSupport/update.ini");
    // An empty string means the two snapshots have no difference.
    EXPECT_EQ(vxtest::treeDifferences(before, after), "");
    EXPECT_TRUE(record("client-started").isEmpty());
}

QString UpdateTest::runLogs() const
{
    QString text;
    // Only logs directly in the folder are read; they are sorted by path, so the text follows name
    // order.
    QDirIterator it(tempFolder() + QStringLiteral("/voxtrel_update_log"), {"*.log"}, QDir::Files);
    QStringList logs;
    while (it.hasNext())
        logs << it.next();
    logs.sort();
    for (const QString &log : logs) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly))
            text += QString::fromUtf8(file.readAll());
    }
    return text;
}

QStringList UpdateTest::leftovers() const
{
    // The patterns match files and folders alike.
    return QDir(tempFolder()).entryList({"voxtrel_temp_*", "vx3clientupdateargs"},
                                        QDir::AllEntries | QDir::NoDotAndDotDot);
}

bool UpdateTest::waitFor(const std::function<bool()> &condition, int milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    // The condition is checked before the clock, so one that already holds returns true even with
    // a limit of 0; otherwise it is polled every 50 ms until the limit has passed.
    while (!condition()) {
        if (clock.elapsed() > milliseconds)
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace e2etest
