// One HTTP GET on a thread of its own, for the version query. The thread owns its network
// manager so that a slow server never holds up the window; the result comes back to the GUI
// thread as plain bytes, empty for every kind of failure.
#pragma once

#include <atomic>

#include <QNetworkRequest>
#include <QThread>

class QNetworkReply;

class HTTPDownloader : public QThread
{
    Q_OBJECT
public:
    explicit HTTPDownloader(const QNetworkRequest &request);

    // Replies larger than this are not a version answer; they are cut off and count as failed.
    static constexpr qint64 kMaxReplyBytes = 1 << 20;
    // A server that goes silent this long has failed: without a limit a stalled query would
    // leave the window waiting for ever, with nothing said. Tests shorten it.
    static void setStallTimeout(int milliseconds);

signals:
    // Before an empty download_available: what went wrong ("returned 404", or the network's
    // own words), for those who name it.
    void download_failed(QString reason);
    void download_available(QByteArray data);

public slots:
    void on_downloadFinished(QNetworkReply *reply);

protected:
    void run() override;

private:
    static std::atomic<int> s_StallTimeoutMs;
    QNetworkRequest m_Request;
};
