/*
 * Chooses and runs the sub-tasks that make one target: patch then check, or fetch-or-check the
 * whole file, unpack, then check. The choice is made in execute and made again in subtasksDone. A
 * failed patch path has its sub-tasks and partial target discarded there, and the whole-file steps
 * are queued in the same task. m_UsingWholeFile keeps that switch to at most once per run, and
 * reset clears it.
 */
#include "patchedfiletaskspecification.h"

#include "checksignaturetaskspecification.h"
#include "configuration.h"
#include "downloadfiletaskspecification.h"
#include "filetaskspecification_patch.h"
#include "unpacktask.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// The weights of each path add up to 1: patch 0.8 + check 0.2, and whole file 0.4 + unpack 0.4 +
// check 0.2.
constexpr qreal kProduceWeight = 0.8;
constexpr qreal kFetchWeight = 0.4;
constexpr qreal kUnpackWeight = 0.4;
constexpr qreal kCheckWeight = 0.2;

} // namespace

PatchedFileTaskSpecification::PatchedFileTaskSpecification(const ReplaceEntry &entry,
                                                           const QString &oldFile,
                                                           const QString &target,
                                                           RollbackDataList *rollbackList,
                                                           Configuration *configuration,
                                                           QObject *parent, qreal weight)
    : ComposedTaskSpecification(1, parent, weight),
      m_Entry(entry),
      m_OldFile(oldFile),
      m_Target(target),
      m_RollbackList(rollbackList),
      m_Configuration(configuration),
      m_ShownTarget(target)
{
}

QString PatchedFileTaskSpecification::unusableMessage(const QString &patchName, Problem problem)
{
    // Indexed by Problem, so the order must match the enum. QT_TR_NOOP only marks the strings, and
    // tr at the return translates the chosen one.
    static const char *const reasons[] = {
        QT_TR_NOOP("it could not be downloaded"),
        QT_TR_NOOP("its download does not match its SHA-512"),
        QT_TR_NOOP("the patch engine refused it"),
        QT_TR_NOOP("its result does not match its SHA-512"),
    };
    return tr("The patch %1 cannot be used: %2.").arg(patchName, tr(reasons[problem]));
}

QString PatchedFileTaskSpecification::wholeFileMessage(const QString &targetPath,
                                                       const QString &wholeName)
{
    return tr("%1 was made from its whole file %2 instead of the patch.").arg(targetPath, wholeName);
}

// A patch that is not there could not be downloaded or did not match its digest; its
// download has said so.
void PatchedFileTaskSpecification::execute()
{
    // With the patch missing and no whole file reachable, the patch steps still run; their failure
    // then ends the task, because subtasksDone will not fall back.
    if (!QFileInfo::exists(tempPath(m_Entry.patchName)) && wholeFileReachable()) {
        qDebug() << "Patch" << m_Entry.patchName << "is not there; installing"
                 << m_Entry.targetPath() << "from" << m_Entry.name;
        addWholeFileSteps();
    } else {
        addPatchSteps();
    }
    startSubTasks();
}

void PatchedFileTaskSpecification::addPatchSteps()
{
    auto *patch = new FileTaskSpecification_patch(m_RollbackList, m_OldFile,
                                                  tempPath(m_Entry.patchName), m_Target, this,
                                                  kProduceWeight);
    patch->showTargetAs(m_ShownTarget);
    addSubTask(patch);
    addResultCheck();
}

void PatchedFileTaskSpecification::addWholeFileSteps()
{
    // Set before the steps are added, so subtasksDone treats any failure from here on as final and
    // never falls back a second time.
    m_UsingWholeFile = true;
    const QString whole = tempPath(m_Entry.name);
    // A whole file already in the temp dir is only checked against its delivered digest. Otherwise
    // it is downloaded, which needs m_Manager.
    if (QFileInfo::exists(whole)) {
        addSubTask(new CheckSignatureTaskSpecification(whole, m_Entry.deliveredHash, true, this,
                                                       kFetchWeight));
    } else {
        // The delivered name may contain subdirectories that the download expects to exist.
        QDir().mkpath(QFileInfo(whole).path());
        const DownloadEntry download{m_Entry.section, m_Entry.name, m_Entry.deliveredHash,
                                     m_Entry.deliveredSize};
        addSubTask(new DownloadFileTaskSpecification(download, m_Manager, m_Configuration, this,
                                                     kFetchWeight));
    }
    SlowFileOpSpecification *unpack = newUnpackTask(m_RollbackList, whole, m_Target, this,
                                                    kUnpackWeight);
    unpack->showTargetAs(m_ShownTarget);
    addSubTask(unpack);
    addResultCheck();
}

void PatchedFileTaskSpecification::addResultCheck()
{
    // Checks against the final file's hash, not the delivered one, so both paths end with the same
    // test of the target.
    auto *check = new CheckSignatureTaskSpecification(m_Target, m_Entry.hash, true, this,
                                                      kCheckWeight);
    check->m_ShownPath = m_ShownTarget;
    addSubTask(check);
}

// Falls back only for the patch's own failure: not on a cancel, not when a sibling's failure
// is ending the whole list, and not a second time.
void PatchedFileTaskSpecification::subtasksDone()
{
    // The whole-file message goes out only when that path completed every sub-task.
    if (allSubTasksFinished() && m_UsingWholeFile)
        emit message(wholeFileMessage(m_Entry.targetPath(), m_Entry.name));
    if (allSubTasksFinished() || m_UsingWholeFile || m_CancelRequested || m_Aborted
        || patchWriteFailed() || !wholeFileReachable()) {
        ComposedTaskSpecification::subtasksDone();
        return;
    }
    // The first sub-task is the patch step. If it succeeded, the later result check is what
    // failed. The download problems are never chosen here.
    const Problem problem =
        m_SubTasks.first()->m_State == TASK_FAILED ? PATCH_REFUSED : PATCH_RESULT_MISMATCH;
    emit message(unusableMessage(m_Entry.patchName, problem));
    // The partial target and its undo record go first, then the old sub-tasks. The two flags are
    // cleared so the composed task can start and finish again.
    dropTarget();
    deleteSubTasks();
    m_SubTaskCanceled = false;
    m_DoneCalled = false;
    addWholeFileSteps();
    startSubTasks();
}

void PatchedFileTaskSpecification::abortOnOtherCancel(TaskSpecification *cancelledTask)
{
    m_Aborted = true;
    ComposedTaskSpecification::abortOnOtherCancel(cancelledTask);
}

// A new file that cannot be written is no fault of the patch: the whole file would meet the
// same disk.
bool PatchedFileTaskSpecification::patchWriteFailed() const
{
    // value(0) gives null when there are no sub-tasks. On the whole-file path the first sub-task
    // is a check or a download, so the cast yields null and this returns false.
    const auto *patch = qobject_cast<FileTaskSpecification_patch *>(m_SubTasks.value(0));
    return patch && !patch->m_WriteError.isEmpty();
}

bool PatchedFileTaskSpecification::wholeFileReachable() const
{
    // An empty delivered digest means there is no whole file to fall back to. A missing manager
    // leaves only a copy already in the temp dir.
    return !m_Entry.deliveredHash.isEmpty()
        && (m_Manager || QFileInfo::exists(tempPath(m_Entry.name)));
}

void PatchedFileTaskSpecification::dropTarget()
{
    if (RollbackData::entryExists(m_Target))
        QFile::remove(m_Target);
    if (!m_RollbackList)
        return;
    // Walks backwards so that removeAt does not shift entries that are still to be visited.
    for (int i = m_RollbackList->size() - 1; i >= 0; --i) {
        const RollbackData &record = m_RollbackList->at(i);
        if (record.m_Op == FILE_CREATE && record.m_Path == m_Target)
            m_RollbackList->removeAt(i);
    }
}

QString PatchedFileTaskSpecification::tempPath(const QString &relative) const
{
    return m_Configuration->m_TempDir + QLatin1Char('/') + relative;
}

void PatchedFileTaskSpecification::reset()
{
    // Clearing both flags lets the next execute try the patch again from the start.
    deleteSubTasks();
    m_UsingWholeFile = false;
    m_Aborted = false;
    ComposedTaskSpecification::reset();
}
