// Fetches one file of the update-image server into a local file. The body is streamed to
// disk in small pieces as it arrives, so memory stays flat for any file size. A flaky
// server costs retries, not a broken update: any failure (bad status, network error, write
// error, stall) drops the attempt and starts another, up to five attempts in all. A stall
// is noticed through downloadStatus(), which the engine calls once a second, so no timer of
// its own is needed.
//
// What arrived is kept (PartialDownload), so the next attempt, or the next start of the same
// session, asks only for the rest: a range request with the server's validator as If-Range.
// 206 from where the file ends continues it; 200 (the server ignores ranges, or the file
// changed) starts it again with that reply's body; 416 or a 206 from anywhere else drops
// what is there and costs an attempt. The digest check after the download has the last
// word either way. Progress and the download figures count the whole file.
//
// A connection closed in order ends a reply as if its body were complete, whatever the reply
// announced; so a body shorter than its Content-Length or Content-Range is taken as a
// transfer that broke off, and its bytes are continued like those of any other.
#pragma once

#include "partialdownload.h"
#include "taskspecification.h"

#include <QFile>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

class DownloadTaskSpecification : public TaskSpecification
{
    Q_OBJECT

public:
    DownloadTaskSpecification(QNetworkAccessManager *manager, const QString &url, int versionNr,
                              const QString &fileName, qint64 expectedSize, QObject *parent,
                              qreal weight);
    ~DownloadTaskSpecification() override;

    static constexpr int kChunkSize = 4096;
    static constexpr int kStallLimit = 15;
    static constexpr int kMaxRetries = 4;

    QNetworkAccessManager *m_Manager;
    QNetworkReply *m_Reply = nullptr;
    int m_StallTicks = 0;
    QString m_Url;
    int m_VersionNr;
    PartialDownload m_Partial;
    QFile m_File;  // the partial file, given the destination's name once complete
    int m_Retries = 0;
    qint64 m_LastSample = 0;
    qint64 m_Expected;
    qint64 m_InitialExpected;
    qint64 m_Received = 0;  // bytes of the file written so far, resumed ones included
    qint64 m_Offset = 0;    // where the current reply's body starts in the file
    qint64 m_End = -1;      // where it ends, as the reply announced; -1: at the connection's end
    QString m_LastFailure;  // why the last attempt failed, in the words of its message

public slots:
    void execute() override;
    void reset() override;
    void downloadStatus(qint64 &downloadDone, qint64 &downloadTotal, qint64 &speed,
                        bool &downloading) override;
    void cancel() override;
    void abortOnOtherCancel(TaskSpecification *cancelledTask) override;
    virtual void downloadFinished();

    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onReadyRead();
    void onDownloadFinished();
    void onMetaDataChanged();

private:
    void startDownload();
    bool takeReplyHead();
    bool startOver();
    bool continuesAt(qint64 offset, qint64 *end, qint64 *total) const;
    QByteArray validatorOfReply() const;
    bool readAvailable();
    void dropReply();
    void retryOrFail(const QString &reason);

    bool m_HeadTaken = false;
};
