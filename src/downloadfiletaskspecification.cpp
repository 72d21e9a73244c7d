/*
 * Runs two sub tasks in the order they are added: the download, weighted 0.8, then the digest
 * check, weighted 0.2. onSigCheckDone() records a mismatch and deletes the file. subtasksDone()
 * then settles the outcome from m_Failure, the download's own state, and whether an abort or a
 * cancel is under way.
 */
#include "downloadfiletaskspecification.h"

#include "checksignaturetaskspecification.h"
#include "configuration.h"
#include "downloadtaskspecification.h"

#include <QDebug>
#include <QFile>

DownloadFileTaskSpecification::DownloadFileTaskSpecification(const DownloadEntry &entry,
                                                             QNetworkAccessManager *manager,
                                                             Configuration *configuration,
                                                             QObject *parent, qreal weight)
    : ComposedTaskSpecification(1, parent, weight)
    , m_Entry(entry)
    , m_Manager(manager)
    , m_Configuration(configuration)
{
}

void DownloadFileTaskSpecification::execute()
{
    // The remote path puts the section before the name, but the local path under the temp dir uses
    // the name alone, matching the folders the list made.
    const QString localPath = m_Configuration->m_TempDir + QLatin1Char('/') + m_Entry.name;
    addSubTask(new DownloadTaskSpecification(m_Manager, m_Entry.section + QLatin1Char('/') + m_Entry.name,
                                             m_Configuration->m_VersionNr, localPath,
                                             static_cast<qint64>(m_Entry.size), this, 0.8));
    auto *check = new CheckSignatureTaskSpecification(localPath, m_Entry.hash, false, this, 0.2);
    connect(check, &CheckSignatureTaskSpecification::checkDone, this,
            &DownloadFileTaskSpecification::onSigCheckDone);
    addSubTask(check);
    startSubTasks();
}

// The check itself finishes either way; the mismatch is turned into this task's failure
// once the check has ended, so the task still ends exactly once.
void DownloadFileTaskSpecification::onSigCheckDone(bool pass, CheckSignatureTaskSpecification *task)
{
    if (pass)
        return;
    m_Failure = DIGEST_MISMATCH;
    const bool removed = QFile::remove(task->m_FilePath);
    qDebug() << "Removed file that failed its check:" << task->m_FilePath << removed;
}

// A sibling's failure or the user's cancel ends the list anyway: only a failure of this
// download's own is reported.
void DownloadFileTaskSpecification::subtasksDone()
{
    // The first sub task is the download added first in execute(), so its failure marks the fetch
    // as failed.
    if (m_Failure == NO_FAILURE && !m_SubTasks.isEmpty() && m_SubTasks.first()->m_State == TASK_FAILED)
        m_Failure = FETCH_FAILED;
    // A failed patch ends finished, not failed, so the list goes on. During an abort or a cancel
    // this branch is skipped, so the stop is not reported as success.
    if (m_Failure != NO_FAILURE && m_Entry.patch && !m_Aborted && !m_CancelRequested) {
        emit patchUnusable(this);
        setFinished();
        return;
    }
    // The check ended normally, so the base alone would not fail this task on a mismatch.
    if (m_Failure == DIGEST_MISMATCH) {
        setFailed();
        return;
    }
    ComposedTaskSpecification::subtasksDone();
}

void DownloadFileTaskSpecification::abortOnOtherCancel(TaskSpecification *cancelledTask)
{
    m_Aborted = true;
    ComposedTaskSpecification::abortOnOtherCancel(cancelledTask);
}

void DownloadFileTaskSpecification::reset()
{
    deleteSubTasks();
    // Clears the failure and the abort flag so that a rerun is judged afresh.
    m_Failure = NO_FAILURE;
    m_Aborted = false;
    ComposedTaskSpecification::reset();
}
