/*
 * Reads extra CA certificates named by SSL_CERT_FILE and SSL_CERT_DIR and warns about each source
 * that yields none. It puts them, together with the system's certificates, into Qt's default TLS
 * configuration, which later requests use. Separately, it hooks a manager's sslErrors signal to
 * log each reason a certificate is refused.
 */
#include "tlstrust.h"

#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

namespace {

QList<QSslCertificate> environmentCertificates()
{
    QList<QSslCertificate> found;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty()) {
        const QList<QSslCertificate> inFile = QSslCertificate::fromPath(file, QSsl::Pem);
        if (inFile.isEmpty())
            qWarning() << "SSL_CERT_FILE names no PEM certificates:" << file;
        found += inFile;
    }
    const QStringList folders =
        qEnvironmentVariable("SSL_CERT_DIR").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString &folder : folders) {
        const QList<QSslCertificate> inFolder =
            QSslCertificate::fromPath(QDir(folder).filePath(QStringLiteral("*")), QSsl::Pem,
                                      QSslCertificate::PatternSyntax::Wildcard);
        if (inFolder.isEmpty())
            qWarning() << "SSL_CERT_DIR names a folder without PEM certificates:" << folder;
        found += inFolder;
    }
    return found;
}

} // namespace

void TlsTrust::addCertificatesFromEnvironment()
{
    const QList<QSslCertificate> added = environmentCertificates();
    // With nothing found, the default configuration is left untouched and Qt keeps loading the
    // system's certificates itself.
    if (added.isEmpty())
        return;
    // Setting any list turns Qt's loading of the system's certificates off, so they are
    // named here too: the environment adds to the system's trust, as with OpenSSL's tools.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + added);
    QSslConfiguration::setDefaultConfiguration(configuration);
    qDebug() << "Trusting" << added.size() << "certificates from SSL_CERT_FILE and SSL_CERT_DIR";
}

void TlsTrust::logRefusals(QNetworkAccessManager *manager)
{
    // The manager is the context, so the connection ends with it. Nothing here ignores the errors,
    // so the refused request still fails.
    QObject::connect(manager, &QNetworkAccessManager::sslErrors, manager,
                     [](QNetworkReply *reply, const QList<QSslError> &errors) {
                         for (const QSslError &error : errors)
                             qWarning() << "TLS refused" << reply->url().toString() << ":"
                                        << error.errorString();
                     });
}
