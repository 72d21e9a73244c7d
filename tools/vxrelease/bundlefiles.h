// The files of one client bundle as a release sees them: every regular file below the
// bundle's Contents folder, keyed by its path relative to Contents (the form in which the
// updater names installed files), with size, SHA-512 and mode. A release is compared and
// published path by path, so the listing is sorted and made once per bundle. An installation
// that a release check has updated is read the same way and compared with the bundle.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

struct BundleFile {
    QString path;          // relative to Contents, "/" separated
    QString absolutePath;
    qint64 size = 0;
    QString sha512;        // lower-case hex, as the updater compares it
    int mode = 0;          // permission bits
};

struct Bundle {
    QString contentsDir;
    QMap<QString, BundleFile> files;
    QStringList dirs;      // every folder below Contents, relative, sorted
    QMap<QString, QString> links;  // symbolic links and their targets, which a release does not deliver

    bool hasDir(const QString &path) const;
};

// Reads the bundle at `bundleDir` (the folder holding Contents). Symbolic links are listed
// apart: the updater cannot deliver them (it makes its tools' library links itself).
bool readBundle(const QString &bundleDir, Bundle &bundle, QString &reason);

QString sha512Hex(const QByteArray &data);

// The permission bits of `path` (not following a link), 0 when it cannot be read.
int fileMode(const QString &path);
// "0644".
QString octalMode(int mode);

// What of two trees is compared beside the bytes of their files. Modes and links are
// compared only where both trees know them: an installation rebuilt from a site has the modes
// the updater gave it and no links but the ones the updater makes.
struct CompareRules {
    enum class Modes {
        None,
        All,
        Listed,  // only those of `modePaths`
    };
    enum class Links {
        None,
        All,
        OfResult,  // each link of the result as the reference has it; the reference's others are not asked for
    };
    Modes modes = Modes::All;
    QSet<QString> modePaths;
    Links links = Links::All;

    bool comparesMode(const QString &path) const;
};

// Every way in which `result` differs from `reference`, in path order, each in words. Folders
// are not compared: the updater makes and keeps them as their files need.
QStringList differences(const Bundle &result, const Bundle &reference, const CompareRules &rules);
