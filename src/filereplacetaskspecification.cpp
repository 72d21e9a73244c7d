/*
 * Makes one file under a staging name, by plain copy, by unpack plus digest check, or by patch,
 * then swaps it into place and hands its undo records to the list. When a journal is set, each
 * change is noted there before it is made. On any failure, every change this task made is undone
 * from its private records.
 */
#include "filereplacetaskspecification.h"

#include "checksignaturetaskspecification.h"
#include "configuration.h"
#include "filecopytaskspecification.h"
#include "installjournal.h"
#include "installswap.h"
#include "patchedfiletaskspecification.h"
#include "unpacktask.h"

#include <QDebug>
#include <QDir>


namespace {

// These are the shares of the unpack path: producing the file weighs 0.8 and checking its digest
// weighs 0.2. A plain copy or a patch is a single sub-task of weight 1.0.
constexpr qreal kProduceWeight = 0.8;
constexpr qreal kCheckWeight = 0.2;

} // namespace

FileReplaceTaskSpecification::FileReplaceTaskSpecification(const ReplaceEntry &entry,
                                                           RollbackDataList *sharedRollback,
                                                           Configuration *configuration,
                                                           QObject *parent, qreal weight)
    : ComposedTaskSpecification(1, parent, weight),
      m_Entry(entry),
      m_SharedRollback(sharedRollback),
      m_Configuration(configuration)
{
}

void FileReplaceTaskSpecification::execute()
{
    emit message(tr("add/replace %1").arg(m_Entry.name));
    makeSubtasksAndStart();
}

void FileReplaceTaskSpecification::makeSubtasksAndStart()
{
    // The source is the file already present in the session temp dir. The destination is cleaned,
    // so the swap and the messages all use one normalized path.
    const QString source = m_Configuration->m_TempDir + QLatin1Char('/') + m_Entry.name;
    m_Destination =
        QDir::cleanPath(m_Configuration->m_InstallDir + QLatin1Char('/') + m_Entry.targetPath());
    m_Staging = InstallSwap::stagingName(m_Destination, m_Configuration->m_VersionNr);
    qDebug() << "FileReplaceTaskSpecification: spec:" << m_Entry.name << " src:" << source
             << " dstFile:" << m_Destination << " hasPatch:"
             << (m_Entry.patchName.isEmpty() ? "false" : "true") << " patchFile:"
             << m_Entry.patchName;

    // The staging file is noted as created before any producer writes it, so a journal left by an
    // install cut short still removes it. If the note fails, journal() has already marked the task
    // cancelled.
    journal(RollbackData(FILE_CREATE, m_Staging));
    if (m_Entry.production() == ReplaceEntry::Production::PATCHED)
        addPatched();
    else
        addProducer(source);
    startSubTasks();
}

void FileReplaceTaskSpecification::addProducer(const QString &source)
{
    // DELIVERED is the plain copy, which takes the whole weight and gets no digest check. Any
    // other production that is not a patch is an unpack followed by a check.
    const bool whole = m_Entry.production() == ReplaceEntry::Production::DELIVERED;
    SlowFileOpSpecification *producer =
        whole ? new FileCopyTaskSpecification(&m_Rollback, source, m_Staging, this, 1.0)
              : newUnpackTask(&m_Rollback, source, m_Staging, this, kProduceWeight);
    producer->showTargetAs(m_Destination);
    addSubTask(producer);
    if (whole)
        return;
    auto *check =
        new CheckSignatureTaskSpecification(m_Staging, m_Entry.hash, true, this, kCheckWeight);
    check->m_ShownPath = m_Destination;
    addSubTask(check);
}

// Without an installed version the patch has nothing to apply to; it then fails on the
// missing old file, says so, and the whole file is installed instead.
void FileReplaceTaskSpecification::addPatched()
{
    qDebug() << "HAS PATCH" << m_Entry.patchName;
    emit message(tr("Patching %1").arg(m_Entry.targetPath()));
    auto *patched = new PatchedFileTaskSpecification(m_Entry, m_Destination, m_Staging,
                                                     &m_Rollback, m_Configuration, this, 1.0);
    patched->m_Manager = m_Manager;
    patched->m_ShownTarget = m_Destination;
    addSubTask(patched);
}

void FileReplaceTaskSpecification::subtasksDone()
{
    // A sub-task failed or was cancelled: this task's own changes are undone, and the base class
    // reports the outcome.
    if (!allSubTasksFinished()) {
        undo();
        ComposedTaskSpecification::subtasksDone();
        return;
    }
    // Only a complete, checked file is swapped. A failed swap undoes this task's changes and fails
    // it without touching the shared list.
    if (!swapIntoPlace()) {
        undo();
        setFailed();
        return;
    }
    // From here on the list owns these records. Clearing them keeps a later reset() from undoing
    // the installed file a second time.
    m_SharedRollback->append(m_Rollback);
    m_Rollback.clear();
    ComposedTaskSpecification::subtasksDone();
}

bool FileReplaceTaskSpecification::swapIntoPlace()
{
    // The swap reports each of its steps through this callback. A step about to be made is
    // journaled first, and an undone step is marked as undone. With no journal, both cases
    // succeed.
    const auto note = [this](const RollbackData &record, bool undone) {
        if (undone)
            return !m_Journal || m_Journal->noteUndone(record);
        return journal(record);
    };
    switch (InstallSwap::swap(m_Staging, m_Destination, m_Entry.targetPath(), m_Configuration->m_VersionNr,
                              true, note, &m_Rollback)) {
    case InstallSwap::SWAPPED:
        return true;
    case InstallSwap::MODE_NOT_SET:
        emit message(tr("Could not set the permissions of '%1'").arg(m_Destination));
        return false;
    case InstallSwap::NOT_ON_DISK:
        emit message(tr("Could not write '%1' to the disk").arg(m_Destination));
        return false;
    case InstallSwap::NOT_NOTED:
        return false;  // journal() has said so
    case InstallSwap::NOT_REPLACED:
        emit message(tr("Could not replace '%1'").arg(m_Destination));
        return false;
    }
    return false;
}

// A change that cannot be noted must not be made: nothing further starts, and the task
// ends failed by the composed outcome rule.
bool FileReplaceTaskSpecification::journal(const RollbackData &record)
{
    // With no journal set, every change counts as noted.
    if (!m_Journal || m_Journal->recordChange(record))
        return true;
    emit message(tr("Could not write the install journal"));
    m_SubTaskCanceled = true;
    return false;
}

void FileReplaceTaskSpecification::undo()
{
    // With a journal, the records are undone through it. Without one, the list undoes them itself.
    if (m_Journal)
        m_Journal->rollback(m_Rollback, this);
    else
        m_Rollback.rollback(this);
}

void FileReplaceTaskSpecification::reset()
{
    // Sub-tasks go first, then this task's own changes are undone. After a successful run the
    // records are already empty, so nothing is undone.
    deleteSubTasks();
    undo();
    ComposedTaskSpecification::reset();
}
