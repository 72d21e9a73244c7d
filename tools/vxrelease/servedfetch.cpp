#include "servedfetch.h"

#include "configuration.h"
#include "downloadtaskspecification.h"
#include "httpdownloader.h"
#include "tlstrust.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

namespace {

// The engine polls its downloads once a second, and that poll is what notices a stall.
constexpr int kPollMs = 1000;

// Runs the downloads of one fetch, a few at a time, on the calling thread's event loop.
class ServedFetch
{
public:
    ServedFetch(int version, const QStringList &paths, const QString &versionDir, int streams)
        : m_Version(version), m_Paths(paths), m_VersionDir(versionDir), m_Streams(qMax(1, streams)),
          m_Failures(size_t(paths.size()))
    {
        TlsTrust::logRefusals(&m_Manager);
    }

    ~ServedFetch() { qDeleteAll(m_Ended); }

    QStringList run()
    {
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &m_Context, [this]() { pollRunning(); });
        poll.start(kPollMs);
        QTimer::singleShot(0, &m_Context, [this]() { startMore(); });
        if (!m_Paths.isEmpty())
            m_Loop.exec();
        QStringList failed;
        for (const QString &failure : m_Failures) {
            if (!failure.isEmpty())
                failed << failure;
        }
        return failed;
    }

private:
    void startMore()
    {
        while (m_Running.size() < m_Streams && m_Next < m_Paths.size())
            start(m_Next++);
        if (m_Running.isEmpty() && m_Next >= m_Paths.size())
            m_Loop.quit();
    }

    void start(int index)
    {
        const QString path = m_Paths[index];
        const QString target = m_VersionDir + QLatin1Char('/') + path;
        QDir().mkpath(QFileInfo(target).absolutePath());
        auto *task = new DownloadTaskSpecification(&m_Manager, path, m_Version, target, -1, nullptr, 1.0);
        const auto lastError = std::make_shared<QString>();
        QObject::connect(task, &TaskSpecification::error, &m_Context,
                         [lastError](const QString &text) { *lastError = text; });
        const auto done = [this, task, index, path, lastError](TaskSpecification *) {
            if (task->m_State != TASK_FINISHED)
                m_Failures[size_t(index)] = named(path, task->m_LastFailure.isEmpty() ? *lastError : task->m_LastFailure);
            // The task is still inside its own signal: it goes when the fetch does.
            m_Running.remove(task);
            m_Ended << task;
            // Not from inside that signal either: the next start may end at once too.
            QTimer::singleShot(0, &m_Context, [this]() { startMore(); });
        };
        QObject::connect(task, &TaskSpecification::finished, &m_Context, done);
        QObject::connect(task, &TaskSpecification::canceled, &m_Context, done);
        m_Running.insert(task);
        task->execute();
    }

    void pollRunning()
    {
        for (DownloadTaskSpecification *task : m_Running.values()) {
            qint64 done = 0, total = 0, speed = 0;
            bool downloading = false;
            task->downloadStatus(done, total, speed, downloading);
        }
    }

    // The updater's reason names the file when the server answered; the network's does not.
    static QString named(const QString &path, const QString &reason)
    {
        if (reason.startsWith(path))
            return reason;
        return QStringLiteral("%1: %2").arg(path, reason.isEmpty() ? QStringLiteral("not fetched") : reason);
    }

    int m_Version;
    QStringList m_Paths;
    QString m_VersionDir;
    int m_Streams;
    std::vector<QString> m_Failures;
    QNetworkAccessManager m_Manager;
    QEventLoop m_Loop;
    QSet<DownloadTaskSpecification *> m_Running;
    QList<DownloadTaskSpecification *> m_Ended;
    int m_Next = 0;
    // Owns every connection and queued call of the fetch, which end with it.
    QObject m_Context;
};

} // namespace

QStringList fetchServedFiles(const QString &imageUrl, int version, const QStringList &paths,
                             const QString &versionDir, int streams)
{
    Configuration::setUpdateUrl(imageUrl);
    return ServedFetch(version, paths, versionDir, streams).run();
}

bool fetchServedReply(const QString &url, QByteArray &bytes, QString &failure)
{
    QPointer<HTTPDownloader> downloader = new HTTPDownloader(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject context;
    QString reason;
    QObject::connect(downloader, &HTTPDownloader::download_failed, &context,
                     [&reason](const QString &text) { reason = text; });
    QObject::connect(downloader, &HTTPDownloader::download_available, &context,
                     [&](const QByteArray &data) {
                         bytes = data;
                         loop.quit();
                     });
    downloader->start();
    loop.exec();
    // It deletes itself once its thread has ended; the thread must not outlive the program.
    if (downloader)
        downloader->wait();
    if (!bytes.isEmpty())
        return true;
    if (reason.isEmpty())
        failure = QStringLiteral("the version reply %1 is empty").arg(url);
    else if (reason.startsWith(QLatin1String("returned ")))
        failure = QStringLiteral("the version reply %1 %2").arg(url, reason);
    else
        failure = QStringLiteral("the version reply %1: %2").arg(url, reason);
    return false;
}

QString defaultVersionsUrl(const QString &imageUrl)
{
    const QUrl url(imageUrl);
    return url.resolved(QUrl(QStringLiteral("/vx3-client-2"))).toString();
}
