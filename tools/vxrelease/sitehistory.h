// An earlier release brought back from the site alone: its signed client ini checked, every
// whole delivered file unpacked by the updater's own code and checked against its SHA-512,
// in the layout a client bundle has. Patches against the last releases then need nothing but
// the published tree, and a release can be compared with what it delivers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

class ProgressLine;

// Writes `bundleDir`/Contents from the version folder `versionDir`, whose client ini must
// verify with one of `publicKeys`. `deletions` receives the ini's "delete" section (path and
// type), which later releases carry on for installations that skip this one. False with
// `failure` when the release is not whole.
bool rebuildRelease(const QString &versionDir, const QList<QByteArray> &publicKeys,
                    const QString &bundleDir, int jobs, ProgressLine &progress,
                    QMap<QString, int> &deletions, QString &failure);
