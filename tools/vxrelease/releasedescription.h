// What a release says about itself beyond its files: which files of the bundle form the
// updater product (the first step of an update installs only those), and which commands the
// updater runs before and after it changes the client. Written by the release engineer in
// the bundle's own terms (paths relative to Contents), one statement per line:
//
//   updater PATH                       file or folder of the updater product (repeatable)
//   [optional] preinstall PROGRAM ARG...
//   [optional] postinstall PROGRAM ARG...
//
// "#" starts a comment. Without any "updater" line the product is SharedSupport/update.app.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

struct ReleaseCommand {
    bool post = true;
    bool optional = false;
    QString program;       // bundle path
    QStringList arguments; // the updater puts "--" in front of each
};

struct ReleaseDescription {
    QStringList updaterPaths;
    QList<ReleaseCommand> commands;

    static ReleaseDescription defaults();
    // True when `path` is one of the updater paths or lies below one of them.
    bool isUpdaterFile(const QString &path) const;
    bool isCommandProgram(const QString &path) const;
};

// Reads the description; on failure `reason` names the file and line.
bool readReleaseDescription(const QString &file, ReleaseDescription &description, QString &reason);
