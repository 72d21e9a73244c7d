#include "filefuncpatch.h"

#include "applyensemblepatch.h"

#include "vxpatch/base/status.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <cstring>

FileFuncPatch::FileFuncPatch(const QString &oldFile, const QString &patchFile,
                             const QString &newFile)
    : SlowFileOpFunc(oldFile, patchFile, newFile)
{
}

bool FileFuncPatch::run()
{
    QString writeError;
    const bool ok = patchFile(m_Source, m_PatchFile, m_Target, NewestPatchFormat(), &writeError);
    if (!writeError.isEmpty())
        emit writeFailed(writeError);
    return ok;
}

// The engine's read-write status covers both an old file it cannot read and a new one it
// cannot write; an old file that opens settles which.
bool FileFuncPatch::patchFile(const QString &oldFile, const QString &patchFile,
                              const QString &newFile, vxpatch::PatchFormat newest, QString *writeError)
{
    uint32_t status = 0;
    const bool ok = ApplyEnsemblePatch(oldFile.toUtf8().constData(),
                                       patchFile.toUtf8().constData(),
                                       newFile.toUtf8().constData(), newest, &status);
    const int writeErrno = errno;
    qDebug() << "Patch result" << (ok ? "true" : "false");
    if (!ok && writeError && status == vxpatch::StatusReadWriteError && QFile(oldFile).open(QIODevice::ReadOnly))
        *writeError = writeErrno != 0 ? QString::fromLocal8Bit(std::strerror(writeErrno))
                                      : QStringLiteral("the disk refused it");
    return ok;
}
