// Application bundles for tests that start them: each program is a tiny shell script that
// leaves the file "started" beside itself, so a test sees which bundle ran.
#pragma once

#include <QString>

namespace bundletest {

// Makes BUNDLE/Contents/MacOS/NAME; with `plistName` not empty, also an Info.plist whose
// CFBundleExecutable is that name.
void makeBundle(const QString &bundle, const QString &name, const QString &plistName = QString());
// The marker of the program NAME in BUNDLE.
QString startedMarker(const QString &bundle, const QString &name);
// Waits a little for a started program's marker to appear.
bool waitForStart(const QString &bundle, const QString &name);
// The built bundle opener.
QString builtOpener();

} // namespace bundletest
