// How a delivered file becomes its final file: a name ending in "._lzma2_" is the compressed
// file container, anything else is gzip (whose reader passes a plain file through). One rule
// for every step that unpacks, so the client install, the updater's own assembly and the
// install of a file whose patch could not be used never disagree on it.
#pragma once

#include "patchformatlimit.h"
#include "slowfileopspecification.h"

// Whether the delivered file `name` is the compressed file container (else it is gzip).
bool isPackedContainer(const QString &name);

SlowFileOpSpecification *newUnpackTask(RollbackDataList *rollbackList, const QString &source,
                                       const QString &target, QObject *parent, qreal weight);

// The same choice made at once, on the calling thread: the release check's replay. A
// container of a format after `newest` is refused.
bool unpackFileNow(const QString &source, const QString &target, vxpatch::PatchFormat newest);
