#include "httpdownloader.h"

#include "tlstrust.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {

// As long as an update's downloads may stay silent.
constexpr int kDefaultStallTimeoutMs = 15000;

} // namespace

std::atomic<int> HTTPDownloader::s_StallTimeoutMs(kDefaultStallTimeoutMs);

void HTTPDownloader::setStallTimeout(int milliseconds)
{
    s_StallTimeoutMs = milliseconds;
}

HTTPDownloader::HTTPDownloader(const QNetworkRequest &request)
    : m_Request(request)
{
    // Deleting the object from the end of run() would race with the thread's own exit; once
    // `finished` has been emitted the thread object may safely go.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void HTTPDownloader::run()
{
    QNetworkAccessManager *manager = new QNetworkAccessManager;
    TlsTrust::logRefusals(manager);
    connect(manager, &QNetworkAccessManager::finished, this, &HTTPDownloader::on_downloadFinished);
    QNetworkReply *reply = manager->get(m_Request);
    // Stops an endless stream early; a body that arrived in one piece is caught when it ends.
    QTimer stall;
    stall.setSingleShot(true);
    connect(&stall, &QTimer::timeout, reply, &QNetworkReply::abort);
    connect(reply, &QNetworkReply::downloadProgress, manager, [reply, &stall](qint64 received, qint64) {
        stall.start();
        if (received > kMaxReplyBytes)
            reply->abort();
    });
    stall.start(s_StallTimeoutMs);
    exec();
    delete manager;
}

void HTTPDownloader::on_downloadFinished(QNetworkReply *reply)
{
    const bool usable = reply->error() == QNetworkReply::NoError && reply->bytesAvailable() <= kMaxReplyBytes;
    const QByteArray data = usable ? reply->readAll() : QByteArray();
    if (!usable) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        emit download_failed(status.isValid() && status.toInt() != 200
                                 ? QStringLiteral("returned %1").arg(status.toInt())
                                 : reply->errorString());
    }
    emit download_available(data);
    reply->deleteLater();
    quit();
}
