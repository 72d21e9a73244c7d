/*
 * Turns a scanned new bundle, the earlier bundles and the release description into a ReleasePlan.
 * planRelease first checks that the description names only what the bundle holds. It then makes
 * one FileDelivery per new file, attaches patch records against each earlier bundle for files not
 * delivered raw, records the paths the new bundle dropped and renames command programs into their
 * section names. keepUsefulPatches only works once the pack and patch jobs have filled packed and
 * bytes.
 */
#include "releaseplan.h"

namespace {

const QString kSharedSupport = QStringLiteral("SharedSupport/");

QString patchKey(const QString &name, const QString &baseDigest)
{
    // Only the first 16 characters of the base digest go into the key, e.g. "MacOS/app" gives
    // "MacOS/app.<first 16 digest characters>_patch_".
    return name + QLatin1Char('.') + baseDigest.left(16) + QStringLiteral("_patch_");
}

// An empty old file cannot be mapped by the applier; such clients get the whole file.
void addPatches(FileDelivery &delivery, const QList<Bundle> &earlier)
{
    // Earlier bundles with the same old content share one patch: if bundles 0 and 2 hold the same
    // old digest, one PatchDelivery gets bases {0, 2}, with base path and size taken from bundle
    // 0.
    for (int index = 0; index < earlier.size(); ++index) {
        const auto old = earlier[index].files.constFind(delivery.file.path);
        if (old == earlier[index].files.constEnd() || old->sha512 == delivery.file.sha512
            || old->size == 0)
            continue;
        bool shared = false;
        for (PatchDelivery &patch : delivery.patches) {
            if (patch.baseDigest == old->sha512) {
                patch.bases << index;
                shared = true;
            }
        }
        if (!shared) {
            PatchDelivery patch;
            patch.key = patchKey(delivery.name, old->sha512);
            patch.baseDigest = old->sha512;
            patch.baseSize = old->size;
            patch.basePath = old->absolutePath;
            patch.bases << index;
            delivery.patches << patch;
        }
    }
}

// The topmost folder of `path` that the new bundle no longer has, or empty.
QString vanishedFolder(const QString &path, const Bundle &next)
{
    QString prefix;
    const QStringList parts = path.split(QLatin1Char('/'));
    // The loop stops before the last part, the file's own name. For "A/B/c.txt", with A still a
    // folder in the new bundle but no A/B folder or file, the result is "A/B".
    for (int i = 0; i + 1 < parts.size(); ++i) {
        prefix += (i ? QStringLiteral("/") : QString()) + parts[i];
        if (!next.hasDir(prefix) && !next.files.contains(prefix))
            return prefix;
    }
    return QString();
}

void addDeletions(const Bundle &next, const QList<Bundle> &earlier, ReleasePlan &plan)
{
    for (const Bundle &old : earlier) {
        for (const BundleFile &file : old.files) {
            if (next.files.contains(file.path))
                continue;
            const QString folder = vanishedFolder(file.path, next);
            // Files under a vanished folder collapse to one folder entry of type 2, and the map
            // holds each path once however many earlier bundles had it.
            if (folder.isEmpty())
                plan.deletions.insert(file.path, 0);
            else
                plan.deletions.insert(folder, 2);
        }
    }
}

bool checkDescription(const Bundle &next, const ReleaseDescription &description, QString &reason)
{
    for (const QString &path : description.updaterPaths) {
        if (!next.files.contains(path) && !next.hasDir(path)) {
            reason = QStringLiteral("the updater path %1 is not in the bundle").arg(path);
            return false;
        }
    }
    for (const ReleaseCommand &command : description.commands) {
        if (!next.files.contains(command.program)) {
            reason = QStringLiteral("the command program %1 is not in the bundle").arg(command.program);
            return false;
        }
    }
    for (const BundleFile &file : next.files) {
        // At least one updater file must end in "/MacOS/update", so a folder must lie above MacOS.
        if (description.isUpdaterFile(file.path) && file.path.endsWith(QLatin1String("/MacOS/update")))
            return true;
    }
    reason = QStringLiteral("the updater product holds no program at .../MacOS/update");
    return false;
}

} // namespace

QString sectionOf(const QString &path)
{
    // "SharedSupport/update.app" goes to common_client as "update.app"; any other path,
    // "SharedSupport" itself included, stays in client under its full path.
    return path.startsWith(kSharedSupport) ? QStringLiteral("common_client") : QStringLiteral("client");
}

QString nameInSection(const QString &path)
{
    return path.startsWith(kSharedSupport) ? path.mid(kSharedSupport.size()) : path;
}

bool planRelease(const Bundle &next, const QList<Bundle> &earlier,
                 const ReleaseDescription &description, ReleasePlan &plan, QString &reason)
{
    if (!checkDescription(next, description, reason))
        return false;
    // The plan is reset only after the check passes, so a refused description leaves the caller's
    // plan as it was.
    plan = ReleasePlan();
    for (const BundleFile &file : next.files) {
        FileDelivery delivery;
        delivery.file = file;
        delivery.section = sectionOf(file.path);
        delivery.name = nameInSection(file.path);
        delivery.raw = description.isCommandProgram(file.path);
        delivery.updater = description.isUpdaterFile(file.path);
        delivery.key = delivery.name;
        if (!delivery.raw)
            addPatches(delivery, earlier);
        plan.files << delivery;
    }
    addDeletions(next, earlier, plan);
    for (ReleaseCommand command : description.commands) {
        command.program = nameInSection(command.program);
        plan.commands << command;
    }
    return true;
}

void inheritDeletions(const Bundle &next, const QMap<QString, int> &earlierDeletions,
                      ReleasePlan &plan)
{
    for (auto it = earlierDeletions.constBegin(); it != earlierDeletions.constEnd(); ++it) {
        // An earlier deletion is carried on only when the path is not a file, folder or link of
        // the new bundle, and a deletion already planned from the bundles keeps its own type.
        if (!next.files.contains(it.key()) && !next.hasDir(it.key()) && !next.links.contains(it.key())
            && !plan.deletions.contains(it.key()))
            plan.deletions.insert(it.key(), it.value());
    }
}

void keepUsefulPatches(ReleasePlan &plan)
{
    for (FileDelivery &delivery : plan.files) {
        for (PatchDelivery &patch : delivery.patches)
            patch.kept = patch.bytes.size() < delivery.deliveredSize();
    }
}
