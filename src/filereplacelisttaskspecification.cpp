#include "filereplacelisttaskspecification.h"

#include "configuration.h"
#include "dircreatetaskspecification.h"
#include "disksync.h"
#include "filereplacetaskspecification.h"
#include "installswap.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

FileReplaceListTaskSpecification::FileReplaceListTaskSpecification(
    QList<ReplaceEntry> *replacements, Configuration *configuration, QObject *parent,
    qreal weight)
    : ComposedTaskSpecification(2, parent, weight),
      m_Replacements(replacements),
      m_Configuration(configuration)
{
}

void FileReplaceListTaskSpecification::execute()
{
    emit message(tr("Starting file updates"));
    const QStringList folders = missingFolders();
    if (!startJournal(folders)) {
        m_State = TASK_RUNNING;
        setFailed();
        return;
    }
    for (const QString &folder : folders)
        addSubTask(new DirCreateTaskSpecification(folder, &m_Rollback, this,
                                                  0.1 / folders.size()));
    const qreal fileShare = folders.isEmpty() ? 1.0 : 0.9;
    for (const ReplaceEntry &entry : qAsConst(*m_Replacements)) {
        auto *task = new FileReplaceTaskSpecification(entry, &m_Rollback, m_Configuration, this,
                                                      fileShare / m_Replacements->size());
        task->m_Journal = &m_Journal;
        task->m_Manager = m_Manager;
        addSubTask(task);
    }
    startSubTasks();
}

// Every folder level that the folder tasks may make is noted before any of them runs.
bool FileReplaceListTaskSpecification::startJournal(const QStringList &folders)
{
    const QString sessionDir = m_Configuration->m_TempDir;
    const InstallJournal::Recovery earlier =
        InstallJournal::recover(sessionDir, m_Configuration->m_InstallDir, this);
    if (earlier == InstallJournal::RECOVERY_FAILED) {
        emit message(tr("An earlier interrupted update could not be undone; nothing was changed"));
        return false;
    }
    bool ok = m_Journal.create(sessionDir);
    for (const QString &folder : folders) {
        QStringList levels;
        for (QString dir = folder; !QFileInfo::exists(dir) && QFileInfo(dir).path() != dir;
             dir = QFileInfo(dir).path())
            levels.prepend(dir);
        for (const QString &level : qAsConst(levels))
            ok = ok && m_Journal.recordChange(RollbackData(DIR_CREATE, level));
    }
    if (!ok)
        emit message(tr("Could not write the install journal %1")
                         .arg(InstallJournal::pathFor(sessionDir)));
    return ok;
}

// Sorted, so a parent folder is made before the folders inside it.
QStringList FileReplaceListTaskSpecification::missingFolders() const
{
    QSet<QString> seen;
    QStringList missing;
    for (const ReplaceEntry &entry : qAsConst(*m_Replacements)) {
        const QString folder = QFileInfo(QDir::cleanPath(
            m_Configuration->m_InstallDir + QLatin1Char('/') + entry.targetPath())).path();
        if (seen.contains(folder))
            continue;
        seen.insert(folder);
        if (!QFileInfo::exists(folder))
            missing.append(folder);
    }
    missing.sort(Qt::CaseSensitive);
    return missing;
}

void FileReplaceListTaskSpecification::subtasksDone()
{
    if (allSubTasksFinished() && !syncChangedFolders()) {
        emit message(tr("Could not write the installed files to the disk"));
        emit message(tr("rolling back file updates"));
        undo();
        setFailed();
        return;
    }
    if (allSubTasksFinished()) {
        // Without a journal that says so, a later start would undo the finished install,
        // and with the originals gone that would lose files: they stay until it is said.
        if (m_Journal.markComplete() || m_Journal.discard())
            discardSetAside();
    } else {
        emit message(tr("rolling back file updates"));
        undo();
    }
    ComposedTaskSpecification::subtasksDone();
}

// The new files' bytes are on the disk already; their names, the set-aside names and the new
// folders are entries of the folders they lie in, and a power cut must not lose those once
// the journal says the install is complete.
bool FileReplaceListTaskSpecification::syncChangedFolders()
{
    const qint64 before = DiskSync::elapsedMicroseconds();
    const int syncs = DiskSync::count();
    QSet<QString> folders;
    for (const RollbackData &record : qAsConst(m_Rollback))
        folders.insert(QFileInfo(record.m_Path).path());
    bool ok = true;
    for (const QString &folder : qAsConst(folders))
        ok = DiskSync::folder(folder) && ok;
    qDebug() << "Install synced to disk:" << syncs << "syncs before," << folders.size()
             << "folders, all syncs of this run" << DiskSync::elapsedMicroseconds() / 1000
             << "ms, the folders" << (DiskSync::elapsedMicroseconds() - before) / 1000 << "ms";
    return ok;
}

// Every file is in place and checked: the originals kept for the undo have served.
void FileReplaceListTaskSpecification::discardSetAside()
{
    InstallSwap::removeSetAside(m_Rollback);
    m_Rollback.clear();
}

// A journal whose every change is undone has served; one with changes left keeps them for
// the next start.
void FileReplaceListTaskSpecification::undo()
{
    if (m_Journal.rollback(m_Rollback, this))
        m_Journal.discard();
}

void FileReplaceListTaskSpecification::reset()
{
    deleteSubTasks();
    undo();
    ComposedTaskSpecification::reset();
}
