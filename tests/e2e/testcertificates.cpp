#include "testcertificates.h"

#include <QFile>
#include <QProcess>

namespace e2etest {

namespace {

// Elliptic-curve keys: made in milliseconds even on a loaded machine.
const QStringList kNewKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

} // namespace

bool TestCertificates::make(const QString &dir, QString &error)
{
    m_Dir = dir;
    // The && chain stops at the first failing step, so error holds only that step's message and
    // later files are never made.
    return makeAuthority(QStringLiteral("ca"), error) && makeAuthority(QStringLiteral("otherca"), error)
        && issue(QStringLiteral("ca"), QStringLiteral("loopback"), QStringLiteral("IP:127.0.0.1"), error)
        && issue(QStringLiteral("ca"), QStringLiteral("otherhost"),
                 QStringLiteral("DNS:updates.voxtrel.example"), error)
        && issue(QStringLiteral("otherca"), QStringLiteral("unknown"), QStringLiteral("IP:127.0.0.1"), error);
}

TlsFiles TestCertificates::files(const QString &name) const
{
    return {m_Dir + QLatin1Char('/') + name + QStringLiteral(".pem"),
            m_Dir + QLatin1Char('/') + name + QStringLiteral(".key")};
}

bool TestCertificates::makeAuthority(const QString &name, QString &error)
{
    const TlsFiles out = files(name);
    // A self-signed root valid for two days; kNewKey's -nodes leaves the key unencrypted, so a
    // server can load it without a passphrase.
    return openssl(QStringList{"req", "-x509"} + kNewKey
                       + QStringList{"-keyout", out.key, "-out", out.certificate, "-days", "2",
                                     "-subj", "/CN=Voxtrel test " + name},
                   error);
}

bool TestCertificates::issue(const QString &authority, const QString &name,
                             const QString &subjectAltName, QString &error)
{
    const TlsFiles ca = files(authority), out = files(name);
    const QString request = m_Dir + QLatin1Char('/') + name + QStringLiteral(".csr");
    const QString extensions = m_Dir + QLatin1Char('/') + name + QStringLiteral(".ext");
    QFile ext(extensions);
    // The subjectAltName reaches the certificate only through this file, passed as -extfile when
    // the CA signs.
    if (!ext.open(QIODevice::WriteOnly)
        || ext.write("subjectAltName=" + subjectAltName.toUtf8() + "\n") < 0) {
        error = QStringLiteral("cannot write %1").arg(extensions);
        return false;
    }
    ext.close();
    // Key and request are made first, then signed by the CA; -CAcreateserial makes the CA's serial
    // file on first use.
    return openssl(QStringList{"req"} + kNewKey
                       + QStringList{"-keyout", out.key, "-out", request, "-subj", "/CN=" + name},
                   error)
        && openssl({"x509", "-req", "-in", request, "-CA", ca.certificate, "-CAkey", ca.key,
                    "-CAcreateserial", "-out", out.certificate, "-days", "2", "-extfile", extensions},
                   error);
}

bool TestCertificates::openssl(const QStringList &arguments, QString &error)
{
    QProcess process;
    // Merged channels put openssl's stderr into the error text too.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // A run that passes 60 seconds, crashes or exits nonzero counts as failed.
    if (process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0)
        return true;
    error = QStringLiteral("openssl %1 failed: %2")
                .arg(arguments.join(QLatin1Char(' ')), QString::fromUtf8(process.readAll()));
    return false;
}

} // namespace e2etest
