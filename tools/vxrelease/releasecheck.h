// The release check: before users get a release, every update it offers is replayed from the
// published tree alone, both steps, against each earlier installation, and the result is
// compared with the release itself. Both `vxrelease check` and `publish` (on its staged
// release, before it goes into place) run it, so what is checked is what is served.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// An installation of an earlier release.
struct EarlierRelease {
    QString label;        // how the report names it
    QString bundleDir;    // the folder holding Contents; left as it is
    bool isBundle = true; // false: rebuilt from the site, without modes or links
    QMap<QString, int> deletions;  // rebuilt from the site: what that release deletes
};

struct CheckRequest {
    QString site;                // the folder of the version folders and the version reply
    int version = 0;
    QString versionDir;          // the version folder to check (a staged one while publishing)
    bool staged = false;         // the version folder is not on the site yet
    QByteArray updaterKey;       // the key the updater ini is signed with
    QByteArray clientKey;        // the key the client ini is signed with
    QString referenceBundle;     // empty: the release rebuilt from its own whole files
    QList<EarlierRelease> earlier;
    QList<QByteArray> siteKeys;  // more keys a release may be signed with, to name the one that signed
    bool demoKeyMeant = false;   // the demo key may sign, or be held by an updater
    int jobs = 0;
    // The site is a copy of a served one, whose reply and served files are checked already:
    // only the inis and the replays are left.
    bool served = false;
};

// Prints a line per part of the check and per earlier release on stdout; true when all passed.
bool checkRelease(const CheckRequest &request);

// The installations of `versions` rebuilt from `site` into `workDir`; false with `failure`
// when one of them is not whole or does not verify with any of `publicKeys`.
bool rebuildEarlierReleases(const QString &site, const QList<int> &versions,
                            const QList<QByteArray> &publicKeys, const QString &workDir, int jobs,
                            QList<EarlierRelease> &earlier, QString &failure);
