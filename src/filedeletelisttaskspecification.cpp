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
    const QDir installDir(m_Configuration->m_InstallDir);
    for (const DeleteEntry &entry : qAsConst(*m_Deletions)) {
        if (!staysInside(entry.path)) {
            qDebug() << "Not deleting a path outside the install dir" << entry.path;
            emit message(tr("Not deleting '%1': it lies outside the installation").arg(entry.path));
            continue;
        }
        addSubTask(new FileDeleteTaskSpecification(false, installDir.filePath(entry.path),
                                                   entry.recursive, this,
                                                   1.0 / m_Deletions->size()));
    }
    startSubTasks();
}

// A recursive deletion of "/" or of "../.." would reach far beyond the client.
bool FileDeleteListTaskSpecification::staysInside(const QString &relativePath)
{
    const QString clean = QDir::cleanPath(relativePath);
    return !clean.isEmpty() && clean != QLatin1String(".") && QDir::isRelativePath(clean)
        && clean != QLatin1String("..") && !clean.startsWith(QLatin1String("../"));
}

void FileDeleteListTaskSpecification::reset()
{
    deleteSubTasks();
    ComposedTaskSpecification::reset();
}
