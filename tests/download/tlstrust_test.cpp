// The CAs the updater trusts: the system's, plus those the environment names the way
// OpenSSL's own tools read it.
#include "tlstrust.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

namespace {

// A self-signed CA certificate in `dir`/`name`.pem.
QSslCertificate makeAuthority(const QString &dir, const QString &name)
{
    const QString pem = dir + QLatin1Char('/') + name + QStringLiteral(".pem");
    QProcess openssl;
    // Runs the openssl command line to make an unencrypted P-256 key beside the certificate, so
    // nothing prompts.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", dir + QLatin1Char('/') + name + QStringLiteral(".key"), "-out", pem, "-days",
                   "2", "-subj", "/CN=" + name});
    // A missing openssl, a run over 60 s or a failing exit gives a null certificate, which the
    // ASSERT below turns into a failure.
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return QSslCertificate();
    const QList<QSslCertificate> made = QSslCertificate::fromPath(pem);
    return made.isEmpty() ? QSslCertificate() : made.first();
}

TEST(TlsTrust, EnvironmentAddsToTheSystemsCertificates)
{
    QTemporaryDir dir;
    // Two folders so that SSL_CERT_DIR can be given a colon-separated list of them.
    for (const char *folder : {"a", "b"})
        QDir(dir.path()).mkdir(folder);
    const QSslCertificate first = makeAuthority(dir.filePath("a"), "first");
    const QSslCertificate second = makeAuthority(dir.filePath("b"), "second");
    ASSERT_FALSE(first.isNull() || second.isNull());
    const int system = QSslConfiguration::systemCaCertificates().size();
    // Without system certificates the size check below could not show that the system's are kept.
    ASSERT_GT(system, 0) << "no system CA certificates to keep";
    // Restored before each case so that what one case adds does not carry into the next.
    const QSslConfiguration untouched = QSslConfiguration::defaultConfiguration();

    const struct {
        QString file;
        QString folders;
        QList<QSslCertificate> added;
    } cases[] = {
        {dir.filePath("a/first.pem"), "", {first}},
        {"", dir.filePath("a") + ":" + dir.filePath("b"), {first, second}},
        {dir.filePath("b/second.pem"), dir.filePath("a"), {first, second}},
        {dir.filePath("missing.pem"), "", {}},
        {"", "", {}},
    };
    for (const auto &c : cases) {
        const std::string what = (c.file + " | " + c.folders).toStdString();
        QSslConfiguration::setDefaultConfiguration(untouched);
        qputenv("SSL_CERT_FILE", c.file.toUtf8());
        qputenv("SSL_CERT_DIR", c.folders.toUtf8());
        TlsTrust::addCertificatesFromEnvironment();
        const QList<QSslCertificate> trusted = QSslConfiguration::defaultConfiguration().caCertificates();
        if (c.added.isEmpty()) {
            // Nothing named: Qt goes on finding the system's certificates itself.
            EXPECT_EQ(trusted, untouched.caCertificates()) << what;
            continue;
        }
        // With, say, 140 system CAs, case two needs at least 142, so the named CAs were added to
        // the system's rather than replacing them.
        EXPECT_GE(trusted.size(), system + c.added.size()) << what;
        for (const QSslCertificate &certificate : c.added) {
            EXPECT_TRUE(trusted.contains(certificate))
                << what << " lacks " << certificate.subjectDisplayName().toStdString();
        }
    }
    // Unset so that later tests in this process do not find them.
    qunsetenv("SSL_CERT_FILE");
    qunsetenv("SSL_CERT_DIR");
}

} // namespace
