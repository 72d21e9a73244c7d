/*
 * Reads and writes files whole. Every failure names the file in single quotes, followed by the
 * system's reason.
 */
#include "toolfiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

QString quoted(const QString &path)
{
    return QLatin1Char('\'') + path + QLatin1Char('\'');
}

bool readWholeFile(const QString &path, QByteArray &data, QString &reason)
{
    QFile file(path);
    // Qt opens a folder for reading without complaint and then reads nothing.
    if (QFileInfo(path).isDir()) {
        reason = QStringLiteral("cannot read %1: Is a directory").arg(quoted(path));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("cannot read %1: %2").arg(quoted(path), file.errorString());
        return false;
    }
    data = file.readAll();
    // readAll reports no error itself; the device error is checked so a failed read is not taken
    // as short data.
    if (file.error() != QFileDevice::NoError) {
        reason = QStringLiteral("cannot read %1: %2").arg(quoted(path), file.errorString());
        return false;
    }
    return true;
}

bool saveWholeFile(const QString &path, const QByteArray &data, QString &reason)
{
    QSaveFile file(path);
    // A short write counts as failure. Without commit, QSaveFile discards its temporary file and
    // leaves any file at `path` as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        reason = QStringLiteral("cannot write %1: %2").arg(quoted(path), file.errorString());
        return false;
    }
    return true;
}
