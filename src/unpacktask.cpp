/*
 * Chooses the unpacker from the source name alone: the suffix "_lzma2_" picks the container
 * reader, and anything else the zip reader. The same choice is made both for a task run on the
 * pool and for a direct call on the caller's thread.
 */
#include "unpacktask.h"

#include "fileunpackfunc_lzma2.h"
#include "fileunpackfunc_zip.h"
#include "fileunpacktaskspecification_lzma2.h"
#include "fileunpacktaskspecification_zip.h"

#include <QFileInfo>

bool isPackedContainer(const QString &name)
{
    // suffix() is the text after the last dot, so "x._lzma2_" matches and "x_lzma2_" does not.
    return QFileInfo(name).suffix() == QLatin1String("_lzma2_");
}

SlowFileOpSpecification *newUnpackTask(RollbackDataList *rollbackList, const QString &source,
                                       const QString &target, QObject *parent, qreal weight)
{
    if (isPackedContainer(source))
        return new FileUnpackTaskSpecification_lzma2(rollbackList, source, target, parent, weight);
    return new FileUnpackTaskSpecification_zip(rollbackList, source, target, parent, weight);
}

bool unpackFileNow(const QString &source, const QString &target, vxpatch::PatchFormat newest)
{
    if (isPackedContainer(source))
        return FileUnpackFunc_lzma2::unpackFile(source, target, newest);
    return FileUnpackFunc_Zip(source, target).run();
}
