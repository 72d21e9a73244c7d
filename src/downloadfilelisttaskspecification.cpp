/*
 * Makes the folders for every entry first, then builds one DownloadFileTaskSpecification per entry
 * and lets the composed base run them. Each child gets the same weight, so 4 entries give 0.25
 * each whatever their sizes; the byte total comes from the summed entry sizes instead. A patch
 * that could not be had only yields a message here, because the child finishes itself.
 */
#include "downloadfilelisttaskspecification.h"

#include "configuration.h"
#include "downloadfiletaskspecification.h"
#include "patchedfiletaskspecification.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

DownloadFileListTaskSpecification::DownloadFileListTaskSpecification(
    QList<DownloadEntry> *downloads, QNetworkAccessManager *manager,
    Configuration *configuration, QObject *parent, qreal weight)
    : ComposedTaskSpecification(configuration->m_Streams, parent, weight)
    , m_Downloads(downloads)
    , m_Manager(manager)
    , m_Configuration(configuration)
{
}

void DownloadFileListTaskSpecification::execute()
{
    m_State = TASK_RUNNING;
    // An empty list finishes at once, which also keeps the weight below from dividing by zero.
    if (m_Downloads->isEmpty()) {
        emit message(tr("No downloads needed"));
        setFinished();
        return;
    }
    // Folders are made before any sub task exists, so a failure here fails the list with no
    // download begun.
    if (!makeFolders()) {
        setFailed();
        return;
    }
    emit message(tr("Downloading files"));
    const qreal weight = 1.0 / m_Downloads->size();
    for (const DownloadEntry &entry : qAsConst(*m_Downloads)) {
        auto *download = new DownloadFileTaskSpecification(entry, m_Manager, m_Configuration, this, weight);
        connect(download, &DownloadFileTaskSpecification::patchUnusable, this,
                &DownloadFileListTaskSpecification::onPatchUnusable);
        addSubTask(download);
        m_TotalSize += entry.size;
    }
    startSubTasks();
}

bool DownloadFileListTaskSpecification::makeFolders()
{
    // "." is seeded so that top-level names ask for no folder: "x.txt" gives "." and is skipped,
    // while "a/b/c.dat" gives "a/b", which mkpath makes with its parents.
    QSet<QString> made{QStringLiteral(".")};
    for (const DownloadEntry &entry : qAsConst(*m_Downloads)) {
        const int slash = entry.name.lastIndexOf(QLatin1Char('/'));
        const QString folder = slash < 0 ? QStringLiteral(".") : entry.name.left(slash);
        if (made.contains(folder))
            continue;
        const QString path = m_Configuration->m_TempDir + QLatin1Char('/') + folder;
        if (!QDir().mkpath(path)) {
            // canonicalFilePath() is empty for a path that does not exist, as after a failed
            // mkpath, so the raw path is shown then.
            const QString canonical = QFileInfo(path).canonicalFilePath();
            emit message(tr("Could not create dir %1").arg(canonical.isEmpty() ? path : canonical));
            return false;
        }
        made.insert(folder);
    }
    return true;
}

void DownloadFileListTaskSpecification::downloadStatus(qint64 &downloadDone,
                                                       qint64 &downloadTotal, qint64 &speed,
                                                       bool &downloading)
{
    ComposedTaskSpecification::downloadStatus(downloadDone, downloadTotal, speed, downloading);
    // Only the total is replaced; the done and speed figures keep what the base summed.
    downloadTotal = static_cast<qint64>(m_TotalSize);
}

void DownloadFileListTaskSpecification::onPatchUnusable(DownloadFileTaskSpecification *task)
{
    // FETCH_FAILED is read as a failed download, and any other failure is read as a mismatch.
    const auto problem = task->m_Failure == DownloadFileTaskSpecification::FETCH_FAILED
        ? PatchedFileTaskSpecification::PATCH_DOWNLOAD_FAILED
        : PatchedFileTaskSpecification::PATCH_DOWNLOAD_MISMATCH;
    emit message(PatchedFileTaskSpecification::unusableMessage(task->m_Entry.name, problem));
}

void DownloadFileListTaskSpecification::reset()
{
    // execute() adds the sub tasks and the sizes again, so without clearing them a rerun would
    // double both.
    deleteSubTasks();
    m_TotalSize = 0;
    ComposedTaskSpecification::reset();
}
