#include "updatechecker.h"

#include "buildconfig.h"
#include "httpdownloader.h"
#include "updateserver_client/versions.h"

#include <QHostAddress>

UpdateChecker::UpdateChecker(QObject *parent, const QUrl &serverUrl)
    : QObject(parent)
    , m_ServerUrl(serverUrl)
{
}

// A query still in flight when its owner goes (the program is ending) is stopped and joined
// here, so no thread outlives the application object.
UpdateChecker::~UpdateChecker()
{
    if (m_Downloader) {
        m_Downloader->quit();
        m_Downloader->wait();
        delete m_Downloader.data();
    }
}

// Developers run a version server on their own machine (the demo, the end-to-end tests) and
// name it in VX3_LOCAL_VERSION_SERVER, over http or, to try a TLS set-up, https. Only
// loopback addresses are taken, so the variable can never send a user's updater to another
// host; anything else falls back to the built-in URL.
QUrl UpdateChecker::defaultServerUrl()
{
    const QUrl local(qEnvironmentVariable("VX3_LOCAL_VERSION_SERVER"), QUrl::StrictMode);
    const QHostAddress host(local.host());
    const bool web = local.scheme() == QLatin1String("http") || local.scheme() == QLatin1String("https");
    if (local.isValid() && web && (host.isLoopback() || local.host() == QLatin1String("localhost")))
        return local;
    return QUrl(QStringLiteral(VX_VERSION_SERVER_URL), QUrl::TolerantMode);
}

void UpdateChecker::check()
{
    const QNetworkRequest request(m_ServerUrl);
    m_Downloader = new HTTPDownloader(request);
    connect(m_Downloader, &HTTPDownloader::download_available, this, &UpdateChecker::on_updateCheckAvailable);
    m_Downloader->start(QThread::InheritPriority);
}

QStringList UpdateChecker::channelNames()
{
    return {QStringLiteral("stable"), QStringLiteral("beta"), QStringLiteral("alpha")};
}

QPair<QString, QString> UpdateChecker::versionForChannel(const UpdateVersions &versions, int channel)
{
    const QStringList names = channelNames();
    if (channel < 0 || channel >= names.size())
        return QPair<QString, QString>();
    return versions.value(names[channel]);
}

void UpdateChecker::on_updateCheckAvailable(QByteArray updateData)
{
    UpdateVersions versions;
    voxtrel::update::DecodedVersions decoded;
    if (voxtrel::update::parseVersions(updateData.constData(), updateData.size(), decoded) == voxtrel::update::PARSE_OK) {
        for (const std::string &name : decoded.channelNames) {
            versions[QString::fromStdString(name)] =
                qMakePair(QString::number(decoded.versionNumber(name)),
                          QString::fromStdString(decoded.versionString(name)));
        }
    }
    emit update_available(versions);
    deleteLater();
}
