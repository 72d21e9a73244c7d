// The pool-thread half of the patch task: applies an ensemble patch to an old file and
// writes the new one. The engine keeps no state between calls, so two patches of different
// files may run at once.
#pragma once

#include "patchformatlimit.h"
#include "slowfileopfunc.h"

class FileFuncPatch : public SlowFileOpFunc
{
    Q_OBJECT

public:
    FileFuncPatch(const QString &oldFile, const QString &patchFile, const QString &newFile);

    bool run() override;
    // A patch of a format after `newest` fails as a wrong version.
    static bool patchFile(const QString &oldFile, const QString &patchFile,
                          const QString &newFile,
                          vxpatch::PatchFormat newest = NewestPatchFormat());
};
