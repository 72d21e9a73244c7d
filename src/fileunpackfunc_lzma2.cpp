/*
 * Unpacks a container file into the target on a pool thread through the patch engine. run() only
 * forwards the stored paths to unpackFile.
 */
#include "fileunpackfunc_lzma2.h"

#include "vxpatch/container/containerreader.h"

#include <QDebug>

FileUnpackFunc_lzma2::FileUnpackFunc_lzma2(const QString &source, const QString &target)
    : SlowFileOpFunc(source, target)
{
}

bool FileUnpackFunc_lzma2::run()
{
    return unpackFile(m_Source, m_Target);
}

bool FileUnpackFunc_lzma2::unpackFile(const QString &source, const QString &target,
                                      vxpatch::PatchFormat newest)
{
    // Paths go to the engine as UTF-8 byte strings. The engine's result is logged and returned
    // unchanged.
    const bool ok = vxpatch::DecompressFile(source.toUtf8().constData(),
                                            target.toUtf8().constData(), newest);
    qDebug() << "unpackFile" << source << target << (ok ? "true" : "false");
    return ok;
}
