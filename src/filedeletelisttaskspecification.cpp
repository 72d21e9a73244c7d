/*
 * Turns the deletion list into one delete sub-task per entry, run one at a time. Any entry whose
 * path would leave the install dir is dropped with a message instead.
 */
#include "filedeletelisttaskspecification.h"

#include "configuration.h"
#include "filedeletetaskspecification.h"

#include <QDebug>
#include <QDir>

FileDeleteListTaskSpecification::FileDeleteListTaskSpecification(QList<DeleteEntry> *deletions,
                                                                 Configuration *configuration,
                                                                 QObject *parent, qreal weight)
    : ComposedTaskSpecification(1, parent, weight),
      m_Deletions(deletions),
      m_Configuration(configuration)
{
}

void FileDeleteListTaskSpecification::execute()
{
    emit message(tr("Starting deleting files"));
    // Each sub-task weighs 1/size of the list, and skipped entries still count in that size: with
    // 4 entries, each kept one weighs 0.25.
    for (const DeleteEntry &entry : qAsConst(*m_Deletions)) {
        const QString path = pathToDelete(m_Configuration->m_InstallDir, entry);
        if (path.isEmpty()) {
            qDebug() << "Not deleting a path outside the install dir" << entry.path;
            emit message(tr("Not deleting '%1': it lies outside the installation").arg(entry.path));
            continue;
        }
        addSubTask(new FileDeleteTaskSpecification(false, path, entry.recursive, this,
                                                   1.0 / m_Deletions->size()));
    }
    startSubTasks();
}

// A recursive deletion of "/" or of "../.." would reach far beyond the client.
QString FileDeleteListTaskSpecification::pathToDelete(const QString &installDir, const DeleteEntry &entry)
{
    // cleanPath folds the '.' and '..' steps first. So 'a/../../x' becomes '../x' and is refused,
    // while 'bin/../lib' becomes 'lib' and is kept. An absolute path, '.', '..' or an empty path
    // is refused as well.
    const QString clean = QDir::cleanPath(entry.path);
    const bool inside = !clean.isEmpty() && clean != QLatin1String(".") && QDir::isRelativePath(clean)
        && clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"));
    return inside ? QDir(installDir).filePath(entry.path) : QString();
}

void FileDeleteListTaskSpecification::reset()
{
    // Sub-tasks are deleted before the base reset, so the next execute() builds them afresh from
    // the current deletion list.
    deleteSubTasks();
    ComposedTaskSpecification::reset();
}
