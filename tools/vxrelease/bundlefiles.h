// The files of one client bundle as a release sees them: every regular file below the
// bundle's Contents folder, keyed by its path relative to Contents (the form in which the
// updater names installed files), with size and SHA-512. A release is compared and
// published path by path, so the listing is sorted and made once per bundle.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

struct BundleFile {
    QString path;          // relative to Contents, "/" separated
    QString absolutePath;
    qint64 size = 0;
    QString sha512;        // lower-case hex, as the updater compares it
};

struct Bundle {
    QString contentsDir;
    QMap<QString, BundleFile> files;
    QStringList dirs;      // every folder below Contents, relative, sorted
    QStringList links;     // symbolic links, which a release does not deliver

    bool hasDir(const QString &path) const;
};

// Reads the bundle at `bundleDir` (the folder holding Contents). Symbolic links are listed
// apart: the updater cannot deliver them (it makes its tools' library links itself).
bool readBundle(const QString &bundleDir, Bundle &bundle, QString &reason);

QString sha512Hex(const QByteArray &data);
