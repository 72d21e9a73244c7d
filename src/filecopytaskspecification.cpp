/*
 * Copies one file from source to target as a slow file operation: the base class drives the work
 * through the function object that createFunc() returns, and its copy message names both paths.
 */
#include "filecopytaskspecification.h"

#include "filecopyfunc.h"

FileCopyTaskSpecification::FileCopyTaskSpecification(RollbackDataList *rollbackList,
                                                     const QString &source,
                                                     const QString &target, QObject *parent,
                                                     qreal weight)
    : SlowFileOpSpecification(tr("Could not copy '%1' to '%2'"),
                              rollbackList, source, target, parent, weight)
{
}

ASyncFunc *FileCopyTaskSpecification::createFunc()
{
    return new FileCopyFunc(m_Source, m_Target);
}
