// The release tool's only door into the patch engine and zlib: packing a whole file in the
// smaller of its delivered forms and making an ensemble patch. Each call works on its own
// bytes and the engine keeps no state between calls, so any number may run at once on
// different threads.
#pragma once

#include <QByteArray>
#include <QString>

struct PackedFile {
    QByteArray bytes;
    QString suffix;  // "._lzma2_" for a container, ".gz" for gzip
};

// The compressed file container or gzip, whichever is smaller.
bool packSmallest(const QByteArray &data, PackedFile &packed, QString &reason);

// A container only (product inis are always delivered so).
bool packContainer(const QByteArray &data, QByteArray &packed, QString &reason);

// An ensemble patch that turns `oldData` into `newData`.
bool makePatch(const QByteArray &oldData, const QByteArray &newData, QByteArray &patch,
               QString &reason);
