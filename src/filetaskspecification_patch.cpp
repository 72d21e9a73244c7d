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
    return new FileFuncPatch(m_Source, m_PatchFile, m_Target);
}
