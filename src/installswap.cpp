#include "installswap.h"

#include "disksync.h"
#include "installedmode.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include <unistd.h>

namespace {

QString freeNameBeside(const QString &destination, const QString &tag, int versionNr)
{
    const QString base = destination + tag + QString::number(versionNr);
    QString name = base;
    for (int n = 2; RollbackData::entryExists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

bool noted(const InstallSwap::Note &note, const RollbackData &record)
{
    return !note || note(record, false);
}

// A hard link keeps the original in place until the new file replaces it; a folder, a link
// or a file system without hard links gets the rename, and with it a moment without a file.
bool keepAside(const QString &destination, const QString &aside)
{
    const QFileInfo original(destination);
    const bool linked = original.isFile() && !original.isSymLink()
        && ::link(QFile::encodeName(destination).constData(), QFile::encodeName(aside).constData()) == 0;
    return linked || RollbackData::renameEntry(destination, aside);
}

} // namespace

QString InstallSwap::asideName(const QString &destination, int versionNr)
{
    return freeNameBeside(destination, QStringLiteral(".vxaside-"), versionNr);
}

QString InstallSwap::stagingName(const QString &destination, int versionNr)
{
    return freeNameBeside(destination, QStringLiteral(".vxnew-"), versionNr);
}

InstallSwap::Result InstallSwap::swap(const QString &staging, const QString &destination,
                                      const QString &targetPath, int versionNr, bool sync,
                                      const Note &note, RollbackDataList *records)
{
    if (!InstalledMode::give(staging, targetPath, destination))
        return MODE_NOT_SET;
    if (RollbackData::entryExists(destination)) {
        const RollbackData setAside(FILE_RENAME, destination, asideName(destination, versionNr));
        if (!noted(note, setAside))
            return NOT_NOTED;
        if (!keepAside(destination, setAside.m_Path)) {
            qDebug() << "Could not set" << destination << "aside as" << setAside.m_Path;
            return NOT_REPLACED;
        }
        records->append(setAside);
    }
    // Once renamed, the new file is what the journal's end record vouches for: its bytes
    // must be on the disk before its name is.
    if (sync && !DiskSync::file(staging))
        return NOT_ON_DISK;
    const RollbackData created(FILE_CREATE, destination);
    if (!noted(note, created))
        return NOT_NOTED;
    if (std::rename(QFile::encodeName(staging).constData(), QFile::encodeName(destination).constData()) != 0) {
        qDebug() << "Could not rename" << staging << "to" << destination;
        // The original is still in place; a later undo of the note would delete it.
        if (note)
            note(created, true);
        return NOT_REPLACED;
    }
    for (int i = records->size() - 1; i >= 0; --i) {
        if (records->at(i).m_Op == FILE_CREATE && records->at(i).m_Path == staging)
            records->removeAt(i);
    }
    records->append(created);
    return SWAPPED;
}

void InstallSwap::removeSetAside(const RollbackDataList &records)
{
    for (const RollbackData &record : records) {
        if (record.m_Op != FILE_RENAME)
            continue;
        const bool removed = QFile::remove(record.m_Path);
        qDebug() << "Removed replaced original" << record.m_Path << removed;
    }
}
