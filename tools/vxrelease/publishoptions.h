// Command-line reading of `vxrelease keygen`, `publish`, `check` and `versions`. Mistakes are found
// here, before a bundle is read, so that a usage error costs nothing.
#pragma once

#include "publisher.h"

#include <QString>
#include <QStringList>

// False with `problem` set when the words do not form a publish command.
bool parsePublishOptions(const QStringList &args, PublishOptions &options, QString &problem);

struct CheckOptions {
    QString publicKey;        // checks the client ini (and the updater ini without updaterKey)
    QString updaterPublicKey; // checks the updater ini; empty: publicKey
    QStringList siteKeys;     // more public keys the earlier releases may be signed with
    bool demoKeyMeant = false;
    QString bundle;           // the reference; empty: the release's own whole files
    QString site;             // a site folder, or the update-image URL of a served one
    QString versionsUrl;      // a served site's version reply; empty: /vx3-client-2 on its host
    int version = 0;
    QStringList fromBundles;
    QList<int> fromSite;
    int threads = 0;
};

bool parseCheckOptions(const QStringList &args, CheckOptions &options, QString &problem);

// Whether the SITE of a check is a served one, "http://..." or "https://...".
bool isSiteUrl(const QString &site);

struct KeygenOptions {
    QString dir;
    int bits = 3072;
};

// Sizes an updater verifies; below them a key is too weak to start with, above them
// signing and checking grow slow for no gain that matters here.
constexpr int kSmallestKeyBits = 2048;
constexpr int kLargestKeyBits = 4096;

bool parseKeygenOptions(const QStringList &args, KeygenOptions &options, QString &problem);

struct VersionsOptions {
    QString outFile;
    QStringList channels;
    int licenseAgreementId = 1;
};

bool parseVersionsOptions(const QStringList &args, VersionsOptions &options, QString &problem);
