// `vxrelease publish`: writes the update-image tree of one version from the new client
// bundle and the bundles of earlier versions (given, or rebuilt from their published
// releases). All of it is built in a hidden folder next to the target, checked by replaying
// every update it offers, and renamed into place at the very end, so a web server that serves
// the output folder never sees half a release or one that fails its check. A failed run
// leaves nothing behind but, when the check failed, the staged release for a look.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct PublishOptions {
    QString newBundle;
    QStringList earlierBundles;
    QList<int> earlierVersions; // rebuilt from the releases already in outDir
    int version = 0;
    QString outDir;
    QString privateKey;
    QString updaterPrivateKey;  // signs the updater ini; empty: privateKey
    QStringList siteKeys;       // more public keys the earlier releases may be signed with
    bool demoKeyMeant = false;  // the demo key may sign, or be held by an updater
    QString description;  // empty: the default description
    int threads = 0;      // 0: one per core
};

// Returns the exit code: 0 published, 1 failed (the reason on stderr).
int publishRelease(const PublishOptions &options);
