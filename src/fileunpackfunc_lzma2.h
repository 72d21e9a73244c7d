// The pool-thread half of the container unpack: one call into the patch engine, which holds
// no state between calls, so several unpacks of different files may run at once.
#pragma once

#include "patchformatlimit.h"
#include "slowfileopfunc.h"

class FileUnpackFunc_lzma2 : public SlowFileOpFunc
{
    Q_OBJECT

public:
    FileUnpackFunc_lzma2(const QString &source, const QString &target);

    bool run() override;
    // A container of a format after `newest` fails as an unknown directive.
    static bool unpackFile(const QString &source, const QString &target,
                           vxpatch::PatchFormat newest = NewestPatchFormat());
};
