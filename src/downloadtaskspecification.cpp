#include "downloadtaskspecification.h"

#include "configuration.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

DownloadTaskSpecification::DownloadTaskSpecification(QNetworkAccessManager *manager,
                                                     const QString &url, int versionNr,
                                                     const QString &fileName,
                                                     qint64 expectedSize, QObject *parent,
                                                     qreal weight)
    : TaskSpecification(parent, weight)
    , m_Manager(manager)
    , m_Url(url)
    , m_VersionNr(versionNr)
    , m_Partial(fileName)
    , m_File(m_Partial.partPath())
    , m_Expected(expectedSize)
    , m_InitialExpected(expectedSize)
{
}

DownloadTaskSpecification::~DownloadTaskSpecification()
{
    if (m_Reply) {
        disconnect(m_Reply, nullptr, this, nullptr);
        m_Reply->deleteLater();
    }
    m_File.close();
}

void DownloadTaskSpecification::execute()
{
    qDebug() << "Downloading" << m_Url;
    emit message(tr("Downloading %1").arg(m_Url));
    m_State = TASK_RUNNING;
    startDownload();
}

void DownloadTaskSpecification::startDownload()
{
    m_Offset = m_Partial.resumableBytes();
    if (m_Offset == 0)
        m_Partial.forgetValidator();
    const QIODevice::OpenMode mode =
        m_Offset > 0 ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!m_File.open(mode)) {
        emit error(tr("Unable to create file %1 for saving").arg(m_Partial.destination()));
        setFailed();
        return;
    }
    m_Received = m_Offset;
    m_LastSample = m_Offset;
    m_End = -1;
    m_HeadTaken = false;
    const QUrl url(Configuration::updateUrl() + QString::number(m_VersionNr) + QLatin1Char('/')
                       + m_Url,
                   QUrl::TolerantMode);
    QNetworkRequest request(url);
    // Offsets count the file as it is stored; a body compressed for the transfer would
    // count differently.
    request.setRawHeader("Accept-Encoding", "identity");
    if (m_Offset > 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_Offset) + '-');
        request.setRawHeader("If-Range", m_Partial.validator());
        emit message(tr("Resuming %1 after %2 bytes").arg(m_Url).arg(m_Offset));
        if (m_Expected > 0)
            setProgress(qMin<qreal>(1.0, qreal(m_Received) / qreal(m_Expected)));
    }
    qDebug() << "Requesting download of" << url << "from byte" << m_Offset;
    m_Reply = m_Manager->get(request);
    if (!m_Reply) {
        emit error(tr("Download failed to initialize"));
        setFailed();
        return;
    }
    if (!m_Reply->isRunning()) {
        retryOrFail(m_Reply->errorString());
        return;
    }
    connect(m_Reply, &QNetworkReply::downloadProgress, this,
            &DownloadTaskSpecification::onDownloadProgress);
    connect(m_Reply, &QNetworkReply::readyRead, this, &DownloadTaskSpecification::onReadyRead);
    connect(m_Reply, &QNetworkReply::finished, this,
            &DownloadTaskSpecification::onDownloadFinished);
    connect(m_Reply, &QNetworkReply::metaDataChanged, this,
            &DownloadTaskSpecification::onMetaDataChanged);
}

void DownloadTaskSpecification::onMetaDataChanged()
{
    takeReplyHead();
}

// The status says what the body is: the rest of the file, the whole file, or no file at all.
// Returns false when it ended the attempt.
bool DownloadTaskSpecification::takeReplyHead()
{
    if (m_HeadTaken || !m_Reply)
        return true;
    const QVariant status = m_Reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return true;
    m_HeadTaken = true;
    const int code = status.toInt();
    qint64 end = -1;
    qint64 total = -1;
    if (code == 206 && continuesAt(m_Offset, &end, &total)) {
        m_End = end;
        if (m_Expected < 0 && total > 0)
            m_Expected = total;
        return true;
    }
    if (code == 200) {
        const QVariant length = m_Reply->header(QNetworkRequest::ContentLengthHeader);
        m_End = length.isValid() ? length.toLongLong() : -1;
        return startOver();
    }
    // The kept bytes do not fit what the server has: the next attempt fetches it whole.
    if (code == 206 || code == 416) {
        m_File.close();
        m_Partial.discard();
    }
    retryOrFail(tr("%1 returned %2").arg(m_Url).arg(code));
    return false;
}

// The whole file came where the rest was asked for: the server ignores ranges, or the file
// is no longer the one the kept bytes belong to. The old validator goes before the bytes it
// vouched for, and the new one comes after them, so no crash can pair the two wrongly.
bool DownloadTaskSpecification::startOver()
{
    const QByteArray validator = validatorOfReply();
    if (m_Offset > 0) {
        qDebug() << "Server sent the whole file" << m_Url << "instead of the rest after"
                 << m_Offset << "bytes";
        m_Partial.forgetValidator();
        if (!m_File.resize(0)) {
            retryOrFail(m_File.errorString());
            return false;
        }
        m_Offset = 0;
        m_Received = 0;
        m_LastSample = 0;
        setProgress(0);
    }
    if (!m_Partial.keepValidator(validator))
        qDebug() << "Could not keep the validator of" << m_Url << "; a restart fetches it whole";
    return true;
}

// Content-Range "bytes FIRST-LAST/TOTAL" (TOTAL may be "*"): the rest of the file from
// `offset` to its end, and nothing less. `end` is where the body ends in the file.
bool DownloadTaskSpecification::continuesAt(qint64 offset, qint64 *end, qint64 *total) const
{
    const QByteArray range = m_Reply->rawHeader("Content-Range").trimmed();
    const int dash = range.indexOf('-');
    const int slash = range.indexOf('/');
    if (offset <= 0 || !range.startsWith("bytes ") || dash < 0 || slash < dash)
        return false;
    bool firstOk = false, lastOk = false, totalOk = false;
    const qint64 first = range.mid(6, dash - 6).trimmed().toLongLong(&firstOk);
    const qint64 last = range.mid(dash + 1, slash - dash - 1).toLongLong(&lastOk);
    *total = range.mid(slash + 1).toLongLong(&totalOk);
    if (!totalOk)
        *total = -1;
    *end = last + 1;
    return firstOk && lastOk && first == offset && last >= first
        && (!totalOk || last + 1 == *total);
}

// A weak tag does not stand for the bytes, and If-Range takes only a strong one.
QByteArray DownloadTaskSpecification::validatorOfReply() const
{
    const QByteArray etag = m_Reply->rawHeader("ETag");
    if (!etag.isEmpty() && !etag.startsWith("W/"))
        return etag;
    return m_Reply->rawHeader("Last-Modified");
}

void DownloadTaskSpecification::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal > 0 && m_Expected == -1)
        m_Expected = m_Offset + bytesTotal;
}

void DownloadTaskSpecification::onReadyRead()
{
    readAvailable();
}

void DownloadTaskSpecification::onDownloadFinished()
{
    if (!m_Reply)
        return;
    if (m_Reply->error() != QNetworkReply::NoError) {
        if (m_Reply->error() == QNetworkReply::AuthenticationRequiredError)
            m_Reply->close();
        retryOrFail(m_Reply->errorString());
        return;
    }
    if (!readAvailable())
        return;
    if (m_End >= 0 && m_Received != m_End) {
        retryOrFail(tr("The transfer of %1 broke off after %2 of %3 bytes")
                        .arg(m_Url)
                        .arg(m_Received)
                        .arg(m_End));
        return;
    }
    m_Reply->close();
    m_Reply->deleteLater();
    m_Reply = nullptr;
    m_File.close();
    downloadFinished();
}

void DownloadTaskSpecification::downloadFinished()
{
    const bool complete = m_Partial.complete();
    qDebug() << "Download finished:" << m_Url << m_Partial.destination() << m_File.isOpen()
             << complete;
    // The file was written and closed just now; if it is gone, something else removed it,
    // and reporting success would hand a missing file to the check that follows.
    if (!complete) {
        emit message(tr("Downloaded file %1 has disappeared").arg(m_Partial.destination()));
        setFailed();
        return;
    }
    emit message(tr("Downloading %1 finished").arg(m_Url));
    setFinished();
}

bool DownloadTaskSpecification::readAvailable()
{
    char buffer[kChunkSize];
    if (!takeReplyHead())
        return false;
    while (m_Reply) {
        m_StallTicks = 0;
        const qint64 available = m_Reply->bytesAvailable();
        if (available <= 0)
            return true;
        const qint64 read = m_Reply->read(buffer, qMin<qint64>(available, kChunkSize));
        if (read == 0)
            return true;
        if (read < 0) {
            retryOrFail(m_Reply->errorString());
            return false;
        }
        const qint64 written = m_File.write(buffer, read);
        if (written < 0) {
            retryOrFail(m_File.errorString());
            return false;
        }
        if (written != read) {
            retryOrFail(tr("Error writing to file %1. Should write %2 bytes but wrote %3 bytes")
                            .arg(m_Partial.destination())
                            .arg(read)
                            .arg(written));
            return false;
        }
        m_Received += written;
        if (m_Expected > 0)
            setProgress(qMin<qreal>(1.0, qreal(m_Received) / qreal(m_Expected)));
    }
    return true;
}

void DownloadTaskSpecification::downloadStatus(qint64 &downloadDone, qint64 &downloadTotal,
                                               qint64 &speed, bool &downloading)
{
    downloadDone = m_Received;
    downloadTotal = m_Expected < 0 ? 0 : m_Expected;
    speed = m_Received - m_LastSample;
    m_LastSample = m_Received;
    if (m_State != TASK_RUNNING || !m_Reply)
        return;
    if (m_StallTicks++ < kStallLimit)
        downloading = true;
    else
        retryOrFail(tr("file %1 timed out").arg(m_Url));
}

void DownloadTaskSpecification::cancel()
{
    m_CancelRequested = true;
    if (m_State != TASK_RUNNING)
        return;
    dropReply();
    setCanceled();
}

// A sibling that ended cancelled was stopped by the user's cancel, which is on its way to
// this task too; ending failed here would turn that cancel into a failed update.
void DownloadTaskSpecification::abortOnOtherCancel(TaskSpecification *cancelledTask)
{
    if (m_Reply) {
        emit message(tr("Abort downloading %1").arg(m_Url));
        dropReply();
    }
    if (cancelledTask->m_State == TASK_CANCELED)
        setCanceled();
    else
        setFailed();
}

void DownloadTaskSpecification::reset()
{
    dropReply();
    m_Retries = 0;
    TaskSpecification::reset();
}

void DownloadTaskSpecification::dropReply()
{
    if (m_Reply) {
        disconnect(m_Reply, nullptr, this, nullptr);
        m_Reply->deleteLater();
        m_Reply = nullptr;
    }
    m_StallTicks = 0;
    // What arrived stays for the next attempt or the next start, if it can be continued.
    m_File.close();
    if (m_Partial.resumableBytes() == 0)
        m_Partial.discard();
    m_LastSample = 0;
    m_Expected = m_InitialExpected;
    m_Received = 0;
    setProgress(0);
}

void DownloadTaskSpecification::retryOrFail(const QString &reason)
{
    dropReply();
    m_LastFailure = reason;
    emit message(reason);
    if (m_Retries++ < kMaxRetries) {
        startDownload();
        return;
    }
    emit message(tr("Unable to download %1").arg(m_Url));
    setFailed();
}
