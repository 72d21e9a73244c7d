// Drives one update from session set-up to cleanup: decides whether an earlier session
// continues or is cleaned away, records the session, runs the root task, polls its download
// figures once a second (the same poll drives the download stall time-outs), and after the
// root has ended cleans up and reports. A failed or cancelled update keeps its session and
// temp dir, so that the next start of the same version resumes it.
//
// The start-up tidying of files that earlier releases left behind lives here too, since those
// files are what past updates produced; it runs before anything else and ignores every
// failure, because a leftover that cannot be removed must never stop an update.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class Configuration;
class QNetworkAccessManager;
class QTimer;
class TaskSpecification;

class UpdateEngine : public QObject
{
    Q_OBJECT
public:
    enum State { PRE_INIT = 0, POST_INIT = 1, RUNNING = 2, FINISHED = 3, CANCELED = 4 };

    UpdateEngine(Configuration *configuration, QObject *parent);

    bool initialize();
    bool startUpdate();
    bool isActive() const;
    void resetAfterCancel();
    void cleanup();
    void removeDirectoryContents(const QString &path);
    // Undoes an install that a crash or a kill cut short, before anything else touches the
    // installation; what it did goes to the window through `message`.
    void recoverInterruptedInstall();

    // Deletes the files an update moved aside under the prefix "_old_" in `dir`.
    static void removeOldFiles(const QString &dir);
    // Deletes the previous Qt generation's frameworks from the client bundle and the links to
    // them inside its tool applications; `baseDir` holds update.app and ends in "/".
    static void removeQt4Files(const QString &baseDir);

    int m_State = PRE_INIT;
    Configuration *m_Configuration;
    TaskSpecification *m_RootTask = nullptr;
    QTimer *m_Timer;
    QNetworkAccessManager *m_NetworkAccessManager;

signals:
    void fatalError(QString errorMessage);
    void error(QString errorMessage);
    void updateProgress(qreal doneFrac);
    void downloadProgress(qulonglong downloadDone, qulonglong downloadTotal, qulonglong speed,
                          bool downloading);
    void message(QString message);
    void updateFinished();
    void updateCanceled();

public slots:
    void cancelUpdate();

protected:
    // The update's root task; tests put a scripted root in its place.
    virtual TaskSpecification *createRootTask();

private slots:
    void onTimer();
    void onTaskFinished();
    void onTaskCanceled();

private:
    void applyProxy();
    void cleanupPreviousSession(int version, const QString &tempDir);
    QString stepTwoSessionLeft(QString *installDir) const;
    void removeDirectory(const QString &path);
    void endRun();
};
