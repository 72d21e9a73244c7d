// Fetches one listed file into the session temp dir and checks it against the SHA-512
// digest from the signed product ini. A file that does not match is deleted, so a bad
// download can neither be installed nor be taken for complete by a later run of the same
// session. The task then fails, and so does a download that fails for good, except for a
// patch: a patch is only a cheaper way to a file, so the task finishes without it, says what
// failed through patchUnusable(), and the install makes that file from its whole delivered
// form. The owner words what went wrong; this task only reports it.
#pragma once

#include "composedtaskspecification.h"
#include "updatelists.h"

class CheckSignatureTaskSpecification;
class Configuration;
class QNetworkAccessManager;

class DownloadFileTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT

public:
    enum Failure {
        NO_FAILURE,
        FETCH_FAILED,     // the download failed after its retries
        DIGEST_MISMATCH,  // the download does not match its SHA-512
    };

    DownloadFileTaskSpecification(const DownloadEntry &entry, QNetworkAccessManager *manager,
                                  Configuration *configuration, QObject *parent, qreal weight);

    DownloadEntry m_Entry;
    QNetworkAccessManager *m_Manager;
    Configuration *m_Configuration;
    Failure m_Failure = NO_FAILURE;

signals:
    // A patch could not be had (m_Failure says why); the task finishes all the same.
    void patchUnusable(DownloadFileTaskSpecification *task);

public slots:
    void execute() override;
    void reset() override;
    void subtasksDone() override;
    void abortOnOtherCancel(TaskSpecification *cancelledTask) override;

    void onSigCheckDone(bool pass, CheckSignatureTaskSpecification *task);

private:
    bool m_Aborted = false;
};
