#include "filereplacelisttaskspecification.h"

#include "configuration.h"
#include "dircreatetaskspecification.h"
#include "filereplacetaskspecification.h"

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
    for (const QString &folder : folders)
        addSubTask(new DirCreateTaskSpecification(folder, &m_Rollback, this,
                                                  0.1 / folders.size()));
    const qreal fileShare = folders.isEmpty() ? 1.0 : 0.9;
    for (const ReplaceEntry &entry : qAsConst(*m_Replacements))
        addSubTask(new FileReplaceTaskSpecification(entry, &m_Rollback, m_Configuration, this,
                                                    fileShare / m_Replacements->size()));
    startSubTasks();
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
    if (allSubTasksFinished()) {
        discardSetAside();
    } else {
        emit message(tr("rolling back file updates"));
        m_Rollback.rollback(this);
    }
    ComposedTaskSpecification::subtasksDone();
}

// Every file is in place and checked: the originals kept for the undo have served.
void FileReplaceListTaskSpecification::discardSetAside()
{
    for (const RollbackData &record : qAsConst(m_Rollback)) {
        if (record.m_Op != FILE_RENAME)
            continue;
        const bool removed = QFile::remove(record.m_Path);
        qDebug() << "Removed replaced original" << record.m_Path << removed;
    }
    m_Rollback.clear();
}

void FileReplaceListTaskSpecification::reset()
{
    deleteSubTasks();
    m_Rollback.rollback(this);
    ComposedTaskSpecification::reset();
}
