// The release tool's only door into the patch engine and zlib: packing a whole file in each
// of its delivered forms and choosing the smallest, and making an ensemble patch. Each call works on its own
// bytes and the engine keeps no state between calls, so any number may run at once on
// different threads.
#pragma once

#include "vxpatch/base/patchformat.h"

#include <QByteArray>
#include <QString>

struct PackedFile {
    QByteArray bytes;
    QString suffix;  // "._lzma2_" for a container, ".gz" for gzip
};

// The forms a whole file may be delivered in. Each is made on its own, so that the forms of
// one large file are made at once on several cores rather than one after the other.
enum class PackForm {
    ExecutableAware, // the container with executable images as encoded programs
    Plain,           // the container of the bytes as they are
    Gzip,
};

// Containers and patches are written in `format`, which decides the updaters that read them.
bool packForm(const QByteArray &data, PackForm form, vxpatch::PatchFormat format,
              QByteArray &packed, QString &reason);

// The delivery of a file made in every form: the container the engine's smallest-form rule
// keeps, or gzip where that is smaller still. Depends on the forms alone, so a release is the
// same whatever order its forms were made in.
PackedFile smallestDelivery(const QByteArray &aware, const QByteArray &plain,
                            const QByteArray &gzipped);

// The smallest container, made in one go and in format 1 (product inis are always delivered
// so: each step's ini is read by the updater that runs the step).
bool packContainer(const QByteArray &data, QByteArray &packed, QString &reason);

// An ensemble patch that turns `oldData` into `newData`.
bool makePatch(const QByteArray &oldData, const QByteArray &newData, vxpatch::PatchFormat format,
               QByteArray &patch, QString &reason);
