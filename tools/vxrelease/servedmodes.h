// The modes of what a web server hands out. nginx and its kind read a site as a user of their
// own, so every published file must be readable by others and every folder enterable, and
// nothing may be writable by others; a publisher's umask decides none of it. Publish gives
// these modes, and the check fails a release on which the server would answer 403 or which
// anyone could change.
#pragma once

#include <QString>
#include <QStringList>

constexpr int kServedFileMode = 0644;
constexpr int kServedFolderMode = 0755;

// Gives `root` and every folder below it 0755 and every file 0644.
bool giveServedModes(const QString &root, QString &reason);

// Gives one file 0644 (the version reply, written beside the version folders).
bool giveServedFileMode(const QString &path, QString &reason);

// What is wrong with the mode of one file or folder for the web server, in words naming it
// as `shown`; empty when nothing is.
QString servedModeProblem(const QString &path, const QString &shown);

// The same for `root` and everything below it, each named by its path below `root` after
// `shownAs` ("3/client/...").
QStringList servedModeProblems(const QString &root, const QString &shownAs);
