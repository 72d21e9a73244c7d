// `vxrelease publish`: writes the update-image tree of one version from the new client
// bundle and the bundles of earlier versions. All of it is built in a hidden folder next to
// the target and renamed into place at the very end, so a web server that serves the output
// folder never sees half a release, and a failed run leaves nothing behind.
#pragma once

#include <QString>
#include <QStringList>

struct PublishOptions {
    QString newBundle;
    QStringList earlierBundles;
    int version = 0;
    QString outDir;
    QString privateKey;
    QString description;  // empty: the default description
    int threads = 0;      // 0: one per core
};

// Returns the exit code: 0 published, 1 failed (the reason on stderr).
int publishRelease(const PublishOptions &options);
