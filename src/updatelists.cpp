#include "updatelists.h"

ReplaceEntry::Production ReplaceEntry::production() const
{
    if (targetName.isEmpty())
        return Production::DELIVERED;
    return patchName.isEmpty() ? Production::UNPACKED : Production::PATCHED;
}

QString ReplaceEntry::targetPath() const
{
    const QString path = targetName.isEmpty() ? name : targetName;
    // Tool applications of the client live next to the updater, not in the bundle root.
    if (section == QLatin1String("common_client"))
        return QStringLiteral("SharedSupport/") + path;
    return path;
}

QString ReplaceEntry::assembledPath() const
{
    return production() == Production::DELIVERED ? name : targetPath();
}

void UpdateLists::clear()
{
    downloads.clear();
    replacements.clear();
    deletions.clear();
    preInstall.clear();
    postInstall.clear();
}
