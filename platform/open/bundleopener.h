// Finds and starts the program of an application bundle: the executable in Contents/MacOS
// named by CFBundleExecutable in Contents/Info.plist, or, without that entry, the only
// executable there besides the opener itself. The program is started detached, in a session of its own, so that it
// outlives the opener and whoever started the opener.
#pragma once

#include <QString>

namespace bundleopener {

// The bundle's program; empty with `error` set when there is none to choose. Every updater
// bundle carries the opener beside its program, so a file named `openerName` is never the
// program, even where it is the only other executable or Info.plist names it.
QString findExecutable(const QString &bundle, const QString &openerName, QString *error);

// The value of CFBundleExecutable in an XML property list; empty when absent or unreadable.
QString plistExecutable(const QString &plistPath);

// Starts `program` detached with the bundle's Contents/MacOS as working folder. False with
// `error` set when it could not be started.
bool startDetached(const QString &program, QString *error);

} // namespace bundleopener
