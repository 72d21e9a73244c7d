// The files vxrelease reads and writes whole (keys, signatures, the version reply), and how
// every message of the tool names a file: in quotes, followed by the system's reason, so a
// release engineer sees at once which file failed and why.
#pragma once

#include <QByteArray>
#include <QString>

// "'path'".
QString quoted(const QString &path);

// False with `reason` ("cannot read 'x': No such file or directory") when it cannot be read.
bool readWholeFile(const QString &path, QByteArray &data, QString &reason);

// Writes through a temporary file beside `path`, so an interrupted run never leaves half a
// key or half a signature under the final name.
bool saveWholeFile(const QString &path, const QByteArray &data, QString &reason);
