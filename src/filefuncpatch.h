// The pool-thread half of the patch task: applies an ensemble patch to an old file and
// writes the new one. The engine keeps no state between calls, so two patches of different
// files may run at once. A new file that cannot be written is told apart from a patch the
// engine refuses: it is a fault of the disk, not of the patch, and is reported as one.
#pragma once

#include "patchformatlimit.h"
#include "slowfileopfunc.h"

class FileFuncPatch : public SlowFileOpFunc
{
    Q_OBJECT

public:
    FileFuncPatch(const QString &oldFile, const QString &patchFile, const QString &newFile);

    bool run() override;
    // A patch of a format after `newest` fails as a wrong version. `writeError`, when given,
    // receives why the new file could not be written, and stays empty for any other failure.
    static bool patchFile(const QString &oldFile, const QString &patchFile,
                          const QString &newFile,
                          vxpatch::PatchFormat newest = NewestPatchFormat(),
                          QString *writeError = nullptr);

signals:
    void writeFailed(QString reason);
};
