// `vxrelease check URL VERSION` against the demo release that vxrelease published, as nginx
// serves it: over plain http with the loopback configuration and over TLS with the production
// one, trusting the test's CA only through SSL_CERT_FILE as the updater of a test build does.
// An upload that went wrong is seen only through the server, so the faults are made there: a
// file the server refuses and a file it answers with other bytes.
#include "e2efixture.h"
#include "testcertificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace e2etest;

namespace {

const QString kImagePath = QStringLiteral("/updater-images/client/");

struct CheckRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class ServedCheck : public UpdateTest
{
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QString error;
        ASSERT_TRUE(runProgram(QStringLiteral("cp"), {"-a", site(), servedSite()}, error)) << error.toStdString();
    }

    // A copy of the published site of this test's own, to damage.
    QString servedSite() const { return m_Dir.path() + QStringLiteral("/served"); }

    // The one delivered file of `pathInSection` in version 2, whatever its packed form,
    // relative to the version folder.
    QString delivered(const QString &pathInSection) const
    {
        const QString version = servedSite() + QStringLiteral("/2/");
        const QFileInfo base(version + pathInSection);
        for (const QString &name : base.dir().entryList({base.fileName() + ".*"}, QDir::Files)) {
            if (!name.endsWith(QLatin1String("_patch_")))
                return QDir(version).relativeFilePath(base.dir().filePath(name));
        }
        return QString();
    }

    CheckRun check(const QStringList &args, const QString &caFile = QString())
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("SSL_CERT_FILE"));
        if (!caFile.isEmpty())
            env.insert(QStringLiteral("SSL_CERT_FILE"), caFile);
        process.setProcessEnvironment(env);
        process.start(VXRELEASE_PATH, QStringList{"check", "--demo-key", "--key",
                                                   VX_SOURCE_DIR "/resources/keys/demo_public.der"} + args);
        process.waitForFinished(-1);
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }
};

// What was published passes as served, with every update replayed from what the server handed
// out; the reply is read where the updater reads it, beside the images.
TEST_F(ServedCheck, PublishedReleasePassesAsServedOverHttp)
{
    ASSERT_NO_FATAL_FAILURE(serve(servedSite()));
    const CheckRun run = check({"--bundle", bundle(2), "--from", bundle(1), m_Server.url(kImagePath), "2"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    for (const QString &part : {QStringLiteral("files as served: OK"),
                                "version reply at " + m_Server.url("/vx3-client-2") + ": OK (alpha=2 stable=2)",
                                QStringLiteral("a fresh installation (every file whole): OK"),
                                QStringLiteral("Voxtrel 3 Client.app: OK (step one: 1 patched")})
        EXPECT_TRUE(run.out.contains(part)) << part.toStdString() << "\n" << run.out.toStdString();
    // Every file came through the server, each once.
    QStringList fetched;
    for (const Transfer &transfer : m_Server.transfers()) {
        if (transfer.path.startsWith(kImagePath + "2/")) {
            EXPECT_EQ(transfer.status, 200) << transfer.path.toStdString();
            EXPECT_FALSE(fetched.contains(transfer.path)) << transfer.path.toStdString();
            fetched << transfer.path;
        }
    }
    EXPECT_TRUE(fetched.contains(kImagePath + "2/" + delivered("client/Resources/welcome.txt"))) << fetched.join(' ').toStdString();
}

// Over TLS the check trusts what the updater of a test build trusts: the system's CAs and the
// PEM file SSL_CERT_FILE names. Without the test's CA every request is refused, and said so.
TEST_F(ServedCheck, OverTlsTheCheckTrustsWhatTheUpdaterTrusts)
{
    TestCertificates certificates;
    QString error;
    QDir().mkpath(m_Dir.path() + "/tls");
    ASSERT_TRUE(certificates.make(m_Dir.path() + "/tls", error)) << error.toStdString();
    NginxServer server;
    ASSERT_TRUE(server.startProduction(servedSite(), m_Dir.path() + "/production", certificates.loopback(), error))
        << error.toStdString();
    const QString url = server.tlsUrl(kImagePath);

    const CheckRun trusted = check({url, "2"}, certificates.authority());
    EXPECT_EQ(trusted.exitCode, 0) << trusted.out.toStdString() << trusted.err.toStdString();
    EXPECT_TRUE(trusted.out.contains("files as served: OK")) << trusted.out.toStdString();
    EXPECT_TRUE(trusted.out.contains("keys: OK (update_macosx.ini signed with the demo key")) << trusted.out.toStdString();

    const CheckRun refused = check({url, "2"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.contains("files as served: FAILED\n    update_macosx.ini._lzma2_: SSL handshake failed"))
        << refused.out.toStdString();
}

// A file the server refuses (a proxy's 403), a file it answers with other bytes and a reply
// that sends a channel to a version the server does not have all fail the check in one run,
// each named, a refusal with the status it was answered with.
TEST_F(ServedCheck, RefusedAndChangedFilesAreNamed)
{
    const QString refused = delivered("client/Resources/strings.txt");
    const QString changed = delivered("client/Resources/welcome.txt");
    ASSERT_FALSE(refused.isEmpty());
    ASSERT_FALSE(changed.isEmpty());
    QFile file(servedSite() + "/2/" + changed);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x01);
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();

    QString error;
    ASSERT_TRUE(runProgram(VXRELEASE_PATH, {"versions", servedSite() + "/vx3-client-2", "stable=2:3.0.2", "beta=3:3.1"},
                           error))
        << error.toStdString();

    ASSERT_NO_FATAL_FAILURE(serve(servedSite()));
    ASSERT_NO_FATAL_FAILURE(startProxy());
    FaultRule rule;
    rule.fault = Fault::Forbidden;
    rule.path = QRegularExpression(QRegularExpression::escape(kImagePath + "2/" + refused) + "$");
    m_Proxy->setRule(rule);
    const CheckRun run = check({serverUrl(kImagePath), "2"});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_GT(m_Proxy->faultsServed(), 0);
    EXPECT_TRUE(run.out.contains("files as served: FAILED")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\n    " + refused + " returned 403\n")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("\n    " + changed + " does not have the SHA-512 its line gives\n"))
        << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("sends beta to version 3, which the server does not serve: "
                                 "vx3_client_macosx.ini._lzma2_ returned 404"))
        << run.out.toStdString();
}

} // namespace
