// The release site as a real server runs it: the production configuration, filled in for
// loopback, inside an http block like a distribution's, serving the release vxrelease
// published, over TLS with certificates of a CA the test makes. The updater trusts that CA
// only through its environment, as an administrator's CA would be.
#include "e2efixture.h"
#include "testcertificates.h"

#include "support/treesnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

using namespace e2etest;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ProductionSite : public UpdateTest
{
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QDir().mkpath(m_Dir.path() + QStringLiteral("/tls"));
        QString error;
        ASSERT_TRUE(m_Certificates.make(m_Dir.path() + QStringLiteral("/tls"), error)) << error.toStdString();
    }

    void serveProduction(NginxServer &server, const QString &root, const TlsFiles &tls, const QString &name)
    {
        QString error;
        ASSERT_TRUE(server.startProduction(root, m_Dir.path() + QLatin1Char('/') + name, tls, error))
            << error.toStdString();
    }

    // Starts step one with the image server and the version server given, trusting the
    // test's CA through the environment.
    void startOverTls(const NginxServer &images, const NginxServer &versions)
    {
        m_ExtraEnvironment.insert("SSL_CERT_FILE", m_Certificates.authority());
        startUpdaterAt(images.tlsUrl(QStringLiteral("/updater-images/client/")),
                       versions.tlsUrl(QStringLiteral("/vx3-client-2")));
    }

    TestCertificates m_Certificates;
};

TEST_F(ProductionSite, ConfigurationPassesNginxCheckWhenFilledIn)
{
    QString output;
    EXPECT_TRUE(NginxServer::checkProduction(site(), m_Dir.path() + QStringLiteral("/check"),
                                             m_Certificates.loopback(), output))
        << output.toStdString();
}

struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray cacheControl;
    QByteArray contentEncoding;
    QByteArray contentType;
    QByteArray contentRange;
    QByteArray etag;
    QString error;
};

// One GET as a client that accepts compressed bodies, trusting the test's CA.
Answer fetch(const QString &url, const QString &authority, const QByteArray &range,
             const QByteArray &ifRange)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(url)};
    request.setRawHeader("Accept-Encoding", "gzip, deflate");
    if (!range.isEmpty())
        request.setRawHeader("Range", range);
    if (!ifRange.isEmpty())
        request.setRawHeader("If-Range", ifRange);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(authority));
    request.setSslConfiguration(tls);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    Answer answer;
    answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = reply->readAll();
    answer.cacheControl = reply->rawHeader("Cache-Control");
    answer.contentEncoding = reply->rawHeader("Content-Encoding");
    answer.contentType = reply->rawHeader("Content-Type");
    answer.contentRange = reply->rawHeader("Content-Range");
    answer.etag = reply->rawHeader("ETag");
    answer.error = reply->isFinished() ? QString() : QStringLiteral("no answer");
    delete reply;
    return answer;
}

int maxAge(const QByteArray &cacheControl)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("max-age=([0-9]+)")).match(QString::fromLatin1(cacheControl));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

enum class Caching { Minute, Forever, Unmarked };

// What a resumed download sends with its range: nothing, the validator the file was served
// with, or that of a file since replaced.
enum class IfRange { None, Served, Stale };

// The reply moves clients and is cached briefly; a version's files never change and are
// cached for long; what is not a published file is neither served nor marked. Every body
// is the file's bytes, never compressed on the way, over https and over plain http alike.
// A range continues a download, unless the file it began with has been replaced.
TEST_F(ProductionSite, AnswersWithTheCachingAndRangesItClaims)
{
    const QString root = m_Dir.path() + QStringLiteral("/site");
    QDir().mkpath(root);
    ASSERT_EQ(QProcess::execute("cp", {"-a", site() + "/.", root}), 0);
    // What a publish in progress, or one that failed its check, leaves beside the versions.
    QDir().mkpath(root + QStringLiteral("/.3.publishing-x1"));
    QFile staged(root + QStringLiteral("/.3.publishing-x1/vx3_client_macosx.ini.sig"));
    ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
    staged.write("not yet published");
    staged.close();
    QDirIterator gz(root + QStringLiteral("/2"), {"*.gz"}, QDir::Files, QDirIterator::Subdirectories);
    ASSERT_TRUE(gz.hasNext()) << "the demo release delivers a file as gzip";
    const QString gzPath = gz.next().mid(root.size() + 3);
    ASSERT_NO_FATAL_FAILURE(serveProduction(m_Server, root, m_Certificates.loopback(), QStringLiteral("nginx")));

    const QByteArray gzBytes = readFile(root + QStringLiteral("/2/") + gzPath);
    ASSERT_GT(gzBytes.size(), 20);
    const QByteArray reply = readFile(root + QStringLiteral("/vx3-client-2"));
    const QByteArray ini = readFile(root + QStringLiteral("/2/vx3_client_macosx.ini._lzma2_"));
    const QString images = QStringLiteral("/updater-images/client/");
    const struct {
        bool tls;
        QString path;
        QByteArray range;
        IfRange ifRange;
        int status;
        QByteArray body;
        Caching caching;
    } cases[] = {
        {true, "/vx3-client-2", "", IfRange::None, 200, reply, Caching::Minute},
        {true, images + "2/vx3_client_macosx.ini._lzma2_", "", IfRange::None, 200, ini, Caching::Forever},
        {true, images + "2/" + gzPath, "", IfRange::None, 200, gzBytes, Caching::Forever},
        {false, images + "2/" + gzPath, "", IfRange::None, 200, gzBytes, Caching::Forever},
        {false, "/vx3-client-2", "", IfRange::None, 200, reply, Caching::Minute},
        {true, images + "2/" + gzPath, "bytes=10-19", IfRange::None, 206, gzBytes.mid(10, 10), Caching::Forever},
        {true, images + "2/" + gzPath, "bytes=10-19", IfRange::Served, 206, gzBytes.mid(10, 10), Caching::Forever},
        {true, images + "2/" + gzPath, "bytes=10-19", IfRange::Stale, 200, gzBytes, Caching::Forever},
        {true, images + ".3.publishing-x1/vx3_client_macosx.ini.sig", "", IfRange::None, 404, "", Caching::Unmarked},
        {true, images + "2/no-such-file", "", IfRange::None, 404, "", Caching::Unmarked},
        {true, images + "vx3-client-2", "", IfRange::None, 404, "", Caching::Unmarked},
    };
    for (const auto &c : cases) {
        const QString url = c.tls ? m_Server.tlsUrl(c.path) : m_Server.url(c.path);
        const std::string what = url.toStdString() + " " + c.range.toStdString();
        QByteArray ifRange;
        if (c.ifRange == IfRange::Served)
            ifRange = fetch(url, m_Certificates.authority(), "", "").etag;
        if (c.ifRange == IfRange::Stale)
            ifRange = "\"5f00aa11-1\"";
        ASSERT_EQ(ifRange.isEmpty(), c.ifRange == IfRange::None) << what;
        const Answer answer = fetch(url, m_Certificates.authority(), c.range, ifRange);
        ASSERT_EQ(answer.error, QString()) << what;
        EXPECT_EQ(answer.status, c.status) << what;
        EXPECT_EQ(answer.contentEncoding, QByteArray()) << what;
        if (c.status != 404) {
            EXPECT_TRUE(answer.body == c.body) << what << ": " << answer.body.size() << " bytes";
            EXPECT_EQ(answer.contentType, QByteArray("application/octet-stream")) << what;
            EXPECT_TRUE(answer.cacheControl.contains("no-transform")) << what;
        }
        if (c.status == 206) {
            EXPECT_EQ(answer.contentRange, "bytes 10-19/" + QByteArray::number(gzBytes.size())) << what;
        }
        switch (c.caching) {
        case Caching::Minute:
            EXPECT_TRUE(maxAge(answer.cacheControl) >= 0 && maxAge(answer.cacheControl) <= 60)
                << what << ": " << answer.cacheControl.toStdString();
            break;
        case Caching::Forever:
            EXPECT_TRUE(answer.cacheControl.contains("immutable")) << what;
            EXPECT_GE(maxAge(answer.cacheControl), 30 * 24 * 3600) << what;
            break;
        case Caching::Unmarked:
            EXPECT_EQ(answer.cacheControl, QByteArray()) << what;
            break;
        }
    }
}

// The updater, with https URLs, updates through the production site; it trusts the site's
// CA only because SSL_CERT_FILE names it.
TEST_F(ProductionSite, UpdatesOverTls)
{
#ifdef VX_NO_ENV_CERTS
    GTEST_SKIP() << "this build trusts no CA from the environment (configure with -DVX_TRUST_ENV_CERTS=ON)";
#endif
    ASSERT_NO_FATAL_FAILURE(serveProduction(m_Server, site(), m_Certificates.loopback(), QStringLiteral("nginx")));
    ASSERT_NO_FATAL_FAILURE(installVersion1());
    ASSERT_NO_FATAL_FAILURE(startOverTls(m_Server, m_Server));
    ASSERT_NO_FATAL_FAILURE(waitForClientStart());

    EXPECT_EQ(vxtest::treeDifferences(snapshot(bundle(2)), snapshot(installed())), "");
    EXPECT_EQ(record("client-started"), "client 2 library 2\n");
    EXPECT_EQ(leftovers().join(' ').toStdString(), "");
    EXPECT_TRUE(m_Server.transfers().size() > 3);
}

struct Refusal {
    const char *name;
    TlsFiles (TestCertificates::*certificate)() const;
    bool versionServerRefused; // else the image server is
    const char *reason;        // Qt's text of the refusal
    const char *end;           // what the run log says last
};

class RefusedCertificate : public ProductionSite, public testing::WithParamInterface<Refusal>
{
};

// A server whose certificate the updater cannot verify gets no request through: the update
// stops before anything is fetched from it, the installation stays version 1, and the run
// log names the refusal.
TEST_P(RefusedCertificate, StopsTheUpdateAndLeavesVersionOne)
{
#ifdef VX_NO_ENV_CERTS
    GTEST_SKIP() << "this build trusts no CA from the environment (configure with -DVX_TRUST_ENV_CERTS=ON)";
#endif
    const Refusal &c = GetParam();
    NginxServer refused;
    ASSERT_NO_FATAL_FAILURE(serveProduction(m_Server, site(), m_Certificates.loopback(), QStringLiteral("nginx")));
    ASSERT_NO_FATAL_FAILURE(serveProduction(refused, site(), (m_Certificates.*c.certificate)(), QStringLiteral("refused")));
    ASSERT_NO_FATAL_FAILURE(installVersion1());
    const vxtest::TreeSnapshot before = snapshot(installed());
    ASSERT_NO_FATAL_FAILURE(c.versionServerRefused ? startOverTls(m_Server, refused) : startOverTls(refused, m_Server));

    ASSERT_TRUE(waitFor([&] { return runLogs().contains(QLatin1String(c.end)); }, 120000))
        << programReport().toStdString();
    const QString log = runLogs();
    const QRegularExpression refusal(QStringLiteral("TLS refused \"https://127\\.0\\.0\\.1:%1/[^\"]*\" : \"%2\"")
                                         .arg(refused.tlsPort())
                                         .arg(QRegularExpression::escape(QLatin1String(c.reason))));
    EXPECT_TRUE(refusal.match(log).hasMatch()) << log.right(3000).toStdString();
    EXPECT_TRUE(refused.transfers().isEmpty());
    endPrograms();
    expectInstallationUntouched(before);
}

// A production build trusts the system's CAs alone: the environment cannot widen the trust
// that alone protects the unsigned version reply. The test's CA, named by SSL_CERT_FILE, is
// refused like any unknown issuer, and nothing is fetched.
TEST_F(ProductionSite, ProductionBuildTrustsTheSystemStoreAlone)
{
    ASSERT_NO_FATAL_FAILURE(serveProduction(m_Server, site(), m_Certificates.loopback(), QStringLiteral("nginx")));
    ASSERT_NO_FATAL_FAILURE(installVersion1());
    const QString program = installed() + "/Contents/SharedSupport/update.app/Contents/MacOS/update";
    ASSERT_TRUE(QFile::remove(program));
    ASSERT_TRUE(QFile::copy(QStringLiteral(SYSTEMTRUST_UPDATER_PATH), program));
    const vxtest::TreeSnapshot before = snapshot(installed());
    ASSERT_NO_FATAL_FAILURE(startOverTls(m_Server, m_Server));

    ASSERT_TRUE(waitFor([&] { return runLogs().contains(QLatin1String("Failed to query latest client")); }, 120000))
        << programReport().toStdString();
    EXPECT_TRUE(runLogs().contains("The issuer certificate of a locally looked up certificate could not be found"))
        << runLogs().right(3000).toStdString();
    EXPECT_TRUE(m_Server.transfers().isEmpty());
    endPrograms();
    expectInstallationUntouched(before);
}

INSTANTIATE_TEST_SUITE_P(
    Tls, RefusedCertificate,
    testing::Values(
        Refusal{"ImagesFromUnknownIssuer", &TestCertificates::unknownIssuer, false,
                "The issuer certificate of a locally looked up certificate could not be found", "Update cancelled"},
        Refusal{"ImagesForAnotherHost", &TestCertificates::otherHost, false,
                "The host name did not match any of the valid hosts for this certificate", "Update cancelled"},
        Refusal{"VersionReplyFromUnknownIssuer", &TestCertificates::unknownIssuer, true,
                "The issuer certificate of a locally looked up certificate could not be found",
                "Failed to query latest client"}),
    [](const testing::TestParamInfo<Refusal> &info) { return std::string(info.param.name); });

} // namespace
