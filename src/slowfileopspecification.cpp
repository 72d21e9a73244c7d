/*
 * Runs a file operation that makes a target through the async base. When it ends, a success is
 * recorded as a created file in the rollback list, while a failure removes any new target it left
 * and emits the failure message. Whether the target existed is sampled in execute(), before the
 * worker starts, so a failure never removes a file that was already there.
 */
#include "slowfileopspecification.h"

#include <QFile>

SlowFileOpSpecification::SlowFileOpSpecification(const QString &failFormat,
                                                 RollbackDataList *rollbackList,
                                                 const QString &source, const QString &target,
                                                 QObject *parent, qreal weight)
    : SlowFileOpSpecification(failFormat, rollbackList, source, QString(), target, parent,
                              weight)
{
}

SlowFileOpSpecification::SlowFileOpSpecification(const QString &failFormat,
                                                 RollbackDataList *rollbackList,
                                                 const QString &source, const QString &patchFile,
                                                 const QString &target, QObject *parent,
                                                 qreal weight)
    : ASyncTaskSpecification(parent, weight),
      m_RollbackList(rollbackList),
      m_Source(source),
      m_PatchFile(patchFile),
      m_Target(target),
      m_FailMessage(failFormat.arg(source, target)),
      m_FailFormat(failFormat),
      m_ShownTarget(target)
{
}

void SlowFileOpSpecification::showTargetAs(const QString &name)
{
    m_FailMessage = m_FailFormat.arg(m_Source, name);
    m_ShownTarget = name;
}

void SlowFileOpSpecification::execute()
{
    m_TargetExisted = RollbackData::entryExists(m_Target);
    ASyncTaskSpecification::execute();
}

// A result after the task has ended (it was ended by other means or reset) belongs to no
// run any more: recording it would undo a file this run never made.
void SlowFileOpSpecification::runDone(bool ok)
{
    if (m_State != TASK_RUNNING)
        return;
    // With a null list, successes are left unrecorded and will not be undone.
    if (ok && m_RollbackList)
        m_RollbackList->append(RollbackData(FILE_CREATE, m_Target));
    if (!ok) {
        if (!m_TargetExisted && RollbackData::entryExists(m_Target))
            QFile::remove(m_Target);
        emit message(m_FailMessage);
    }
    ASyncTaskSpecification::runDone(ok);
}
