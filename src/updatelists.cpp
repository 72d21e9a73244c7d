#include "updatelists.h"

#include <QFileInfo>

QString ReplaceEntry::targetPath() const
{
    const QString path = targetName.isEmpty() ? name : targetName;
    // Tool applications of the client live next to the updater, not in the bundle root.
    if (section == QLatin1String("common_client"))
        return QStringLiteral("SharedSupport/") + path;
    return path;
}

ReplaceEntry::Producer ReplaceEntry::producer() const
{
    if (targetName.isEmpty())
        return Producer::Copy;
    if (!patchName.isEmpty())
        return Producer::Patch;
    return QFileInfo(name).suffix() == QLatin1String("_lzma2_") ? Producer::UnpackContainer
                                                                 : Producer::UnpackGzip;
}

void UpdateLists::clear()
{
    downloads.clear();
    replacements.clear();
    deletions.clear();
    preInstall.clear();
    postInstall.clear();
}
