/*
 * Runs the patch engine through FileFuncPatch on the pool. When the run fails because the new file
 * could not be written, the generic failure message is replaced with one that carries the write
 * error.
 */
#include "filetaskspecification_patch.h"

#include "filefuncpatch.h"

#include <QDebug>

FileTaskSpecification_patch::FileTaskSpecification_patch(RollbackDataList *rollbackList,
                                                         const QString &oldFile,
                                                         const QString &patchFile,
                                                         const QString &newFile,
                                                         QObject *parent, qreal weight)
    : SlowFileOpSpecification(tr("Could not patch '%1' to '%2'"),
                              rollbackList, oldFile, patchFile, newFile, parent, weight)
{
    qDebug() << "FileTaskSpecification_patch" << "srcFile:" << oldFile << "patchFile:"
             << patchFile << "dstFile:" << newFile;
}

ASyncFunc *FileTaskSpecification_patch::createFunc()
{
    // Cleared at each start, so a write error from an earlier run never shapes this run's message.
    m_WriteError.clear();
    auto *func = new FileFuncPatch(m_Source, m_PatchFile, m_Target);
    // Queued like the result, so it arrives before it.
    connect(func, &FileFuncPatch::writeFailed, this,
            [this](const QString &reason) { m_WriteError = reason; }, Qt::QueuedConnection);
    return func;
}

// A disk that refuses the new file is named as such, by the name users know.
void FileTaskSpecification_patch::runDone(bool ok)
{
    // Only a failure that came with a reported write error changes the message. Any other failure
    // keeps the one given to the constructor.
    if (!ok && !m_WriteError.isEmpty())
        m_FailMessage = tr("Could not write '%1': %2").arg(shownTarget(), m_WriteError);
    SlowFileOpSpecification::runDone(ok);
}

void FileTaskSpecification_patch::reset()
{
    // Reset forgets the write error along with the base state, so a rerun starts with the
    // constructor's message.
    m_WriteError.clear();
    SlowFileOpSpecification::reset();
}
