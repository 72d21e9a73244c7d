// Certificates for serving a release over TLS on loopback, made by the openssl command for
// one test: a CA that the updater is told to trust through its environment, the server's
// certificate it issues, and certificates the updater must refuse. Nothing of it is built
// into the program.
#pragma once

#include "nginxserver.h"

#include <QString>

namespace e2etest {

class TestCertificates
{
public:
    // Makes everything in `dir`; false with openssl's output in `error`.
    bool make(const QString &dir, QString &error);

    // The CA to trust (PEM), for SSL_CERT_FILE.
    QString authority() const { return m_Dir + QStringLiteral("/ca.pem"); }
    // 127.0.0.1, issued by the CA.
    TlsFiles loopback() const { return files(QStringLiteral("loopback")); }
    // Another host's name, issued by the CA.
    TlsFiles otherHost() const { return files(QStringLiteral("otherhost")); }
    // 127.0.0.1, issued by a CA nobody trusts.
    TlsFiles unknownIssuer() const { return files(QStringLiteral("unknown")); }

private:
    TlsFiles files(const QString &name) const;
    bool makeAuthority(const QString &name, QString &error);
    bool issue(const QString &authority, const QString &name, const QString &subjectAltName,
               QString &error);
    bool openssl(const QStringList &arguments, QString &error);

    QString m_Dir;
};

} // namespace e2etest
