// How every file of a new release reaches an installed client: the section and name the
// updater knows it by, the delivered whole file, and the patches against the earlier
// releases given. Patches are keyed by the digest of the file they apply to, so earlier
// releases that share a file share its patch, and a client with any other file falls back to
// the whole file. The plan is made first and filled by the pack and patch jobs afterwards,
// so that the expensive work can run in parallel over plain records.
#pragma once

#include "bundlefiles.h"
#include "releasedescription.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

struct PatchDelivery {
    QString key;          // the patch file's name within the section
    QString baseDigest;
    qint64 baseSize = 0;
    QString basePath;     // the earlier file, to make the patch from
    QList<int> bases;     // indexes of the earlier bundles holding that file
    QByteArray bytes;
    bool kept = false;    // smaller than the whole file's delivery
};

struct FileDelivery {
    BundleFile file;
    QString section;
    QString name;         // the final file within its section
    bool raw = false;     // delivered as it is: a program that a command runs
    bool updater = false; // part of the updater product
    QString key;          // the delivered file's name within the section
    QByteArray packed;    // the delivered bytes; empty when raw
    int reusedFrom = -1;  // the earlier version whose packed form is served again; -1: packed here
    QList<PatchDelivery> patches;

    qint64 deliveredSize() const { return raw ? file.size : packed.size(); }
    QString deliveredDigest() const { return raw ? file.sha512 : sha512Hex(packed); }
};

struct ReleasePlan {
    QList<FileDelivery> files;
    QMap<QString, int> deletions;  // install path -> 0 for a file, 2 for a whole folder
    QList<ReleaseCommand> commands; // programs named by their delivered key
};

// Section of an install path: "common_client" for SharedSupport (the updater puts that
// section's files there), "client" for everything else.
QString sectionOf(const QString &path);
QString nameInSection(const QString &path);

// False when the description names what the bundle lacks.
bool planRelease(const Bundle &next, const QList<Bundle> &earlier,
                 const ReleaseDescription &description, ReleasePlan &plan, QString &reason);

// Carries on the deletions of earlier releases (path and type, as their inis list them) that
// the new bundle still lacks: an installation that skips those releases must lose the same
// paths.
void inheritDeletions(const Bundle &next, const QMap<QString, int> &earlierDeletions,
                      ReleasePlan &plan);

// After the jobs: keeps the patches that are smaller than their file's delivery.
void keepUsefulPatches(ReleasePlan &plan);
