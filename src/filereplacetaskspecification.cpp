#include "filereplacetaskspecification.h"

#include "checksignaturetaskspecification.h"
#include "configuration.h"
#include "disksync.h"
#include "filecopytaskspecification.h"
#include "installedmode.h"
#include "installjournal.h"
#include "patchedfiletaskspecification.h"
#include "unpacktask.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <unistd.h>

namespace {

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
    const QString source = m_Configuration->m_TempDir + QLatin1Char('/') + m_Entry.name;
    m_Destination =
        QDir::cleanPath(m_Configuration->m_InstallDir + QLatin1Char('/') + m_Entry.targetPath());
    m_Staging = stagingName(m_Destination, m_Configuration->m_VersionNr);
    qDebug() << "FileReplaceTaskSpecification: spec:" << m_Entry.name << " src:" << source
             << " dstFile:" << m_Destination << " hasPatch:"
             << (m_Entry.patchName.isEmpty() ? "false" : "true") << " patchFile:"
             << m_Entry.patchName;

    journal(RollbackData(FILE_CREATE, m_Staging));
    if (m_Entry.patchName.isEmpty())
        addProducer(source);
    else
        addPatched();
    startSubTasks();
}

void FileReplaceTaskSpecification::addProducer(const QString &source)
{
    const bool whole = m_Entry.targetName.isEmpty();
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
    if (!allSubTasksFinished()) {
        undo();
        ComposedTaskSpecification::subtasksDone();
        return;
    }
    if (!swapIntoPlace()) {
        undo();
        setFailed();
        return;
    }
    m_SharedRollback->append(m_Rollback);
    m_Rollback.clear();
    ComposedTaskSpecification::subtasksDone();
}

bool FileReplaceTaskSpecification::swapIntoPlace()
{
    if (!InstalledMode::give(m_Staging, m_Entry.targetPath(), m_Destination)) {
        emit message(tr("Could not set the permissions of '%1'").arg(m_Destination));
        return false;
    }
    if (RollbackData::entryExists(m_Destination) && !keepOriginalAside())
        return false;
    // Once renamed, the new file is what the journal's end record vouches for: its bytes
    // must be on the disk before its name is.
    if (!DiskSync::file(m_Staging)) {
        emit message(tr("Could not write '%1' to the disk").arg(m_Destination));
        return false;
    }
    const RollbackData created(FILE_CREATE, m_Destination);
    if (!journal(created))
        return false;
    if (std::rename(QFile::encodeName(m_Staging).constData(),
                    QFile::encodeName(m_Destination).constData()) != 0) {
        qDebug() << "Could not rename" << m_Staging << "to" << m_Destination;
        emit message(tr("Could not replace '%1'").arg(m_Destination));
        // The original is still in place; a later undo of the note would delete it.
        if (m_Journal)
            m_Journal->noteUndone(created);
        return false;
    }
    for (int i = m_Rollback.size() - 1; i >= 0; --i) {
        if (m_Rollback[i].m_Op == FILE_CREATE && m_Rollback[i].m_Path == m_Staging)
            m_Rollback.removeAt(i);
    }
    m_Rollback.append(created);
    return true;
}

// A hard link keeps the original in place until the new file replaces it; a folder, a link
// or a file system without hard links gets the rename, and with it a moment without a file.
bool FileReplaceTaskSpecification::keepOriginalAside()
{
    const QString aside = asideName(m_Destination, m_Configuration->m_VersionNr);
    const RollbackData setAside(FILE_RENAME, m_Destination, aside);
    if (!journal(setAside))
        return false;
    const QFileInfo original(m_Destination);
    const bool linked = original.isFile() && !original.isSymLink()
        && ::link(QFile::encodeName(m_Destination).constData(),
                  QFile::encodeName(aside).constData()) == 0;
    if (!linked && !RollbackData::renameEntry(m_Destination, aside)) {
        qDebug() << "Could not set" << m_Destination << "aside as" << aside;
        emit message(tr("Could not replace '%1'").arg(m_Destination));
        return false;
    }
    m_Rollback.append(setAside);
    return true;
}

// A change that cannot be noted must not be made: nothing further starts, and the task
// ends failed by the composed outcome rule.
bool FileReplaceTaskSpecification::journal(const RollbackData &record)
{
    if (!m_Journal || m_Journal->recordChange(record))
        return true;
    emit message(tr("Could not write the install journal"));
    m_SubTaskCanceled = true;
    return false;
}

void FileReplaceTaskSpecification::undo()
{
    if (m_Journal)
        m_Journal->rollback(m_Rollback, this);
    else
        m_Rollback.rollback(this);
}

void FileReplaceTaskSpecification::reset()
{
    deleteSubTasks();
    undo();
    ComposedTaskSpecification::reset();
}

QString FileReplaceTaskSpecification::asideName(const QString &destination, int versionNr)
{
    return freeNameBeside(destination, QStringLiteral(".vxaside-"), versionNr);
}

QString FileReplaceTaskSpecification::stagingName(const QString &destination, int versionNr)
{
    return freeNameBeside(destination, QStringLiteral(".vxnew-"), versionNr);
}

QString FileReplaceTaskSpecification::freeNameBeside(const QString &destination,
                                                     const QString &tag, int versionNr)
{
    const QString base = destination + tag + QString::number(versionNr);
    QString name = base;
    for (int n = 2; RollbackData::entryExists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}
