// Starts the program that follows an update: after step one the new updater assembled in the
// session temp dir, after step two the updated client. Both are application bundles, started
// through the bundle opener, which passes no arguments; the new updater therefore gets its
// arguments through a file in the temp folder. The updater closes right after the call, so
// nothing here waits for the started programs and failures are only logged.
//
// macOS has the opener as /usr/bin/open. Elsewhere /usr/bin/open may do something else
// entirely, so our own opener, installed next to the update program, is called by full path.
#pragma once

#include <QString>
#include <QStringList>

class ProcessTools
{
public:
    static void startVx3Client(const QString &installDir);
    static void startClientUpdater(const QString &tempDir, const QStringList &arguments);

    // The bundle opener; `installDir` names the client bundle whose updater may hold it.
    static QString openProgram(const QString &installDir = QString());
    // The start script's text: the opener and the bundle path, each quoted for /bin/sh so that
    // no character in them can change the command.
    static QByteArray startScript(const QString &openProgram, const QString &bundle);
    static QByteArray shellQuote(const QString &text);
};
