// The pool-thread half of the patch task: applies an ensemble patch to an old file and
// writes the new one. The engine keeps no state between calls, so two patches of different
// files may run at once.
#pragma once

#include "slowfileopfunc.h"

class FileFuncPatch : public SlowFileOpFunc
{
    Q_OBJECT

public:
    FileFuncPatch(const QString &oldFile, const QString &patchFile, const QString &newFile);

    bool run() override;
    static bool patchFile(const QString &oldFile, const QString &patchFile,
                          const QString &newFile);
};
