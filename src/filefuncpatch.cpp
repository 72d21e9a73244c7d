/*
 * Applies an ensemble patch on the pool thread. run() passes the stored old, patch and new paths
 * to patchFile, which hands them to the engine as UTF-8 byte strings and returns its verdict
 * unchanged.
 */
#include "filefuncpatch.h"

#include "applyensemblepatch.h"

#include <QDebug>

FileFuncPatch::FileFuncPatch(const QString &oldFile, const QString &patchFile,
                             const QString &newFile)
    : SlowFileOpFunc(oldFile, patchFile, newFile)
{
}

bool FileFuncPatch::run()
{
    return patchFile(m_Source, m_PatchFile, m_Target);
}

bool FileFuncPatch::patchFile(const QString &oldFile, const QString &patchFile,
                              const QString &newFile, vxpatch::PatchFormat newest)
{
    const bool ok = ApplyEnsemblePatch(oldFile.toUtf8().constData(),
                                       patchFile.toUtf8().constData(),
                                       newFile.toUtf8().constData(), newest);
    qDebug() << "Patch result" << (ok ? "true" : "false");
    return ok;
}
