/*
 * Builds throwaway application bundles on disk for tests and finds the built opener. makeBundle
 * writes a shell-script program under Contents/MacOS that, when run, creates an empty file at its
 * own path plus ".started". startedMarker builds that same path and waitForStart polls for it, so
 * the suffix must stay the same in both places.
 */
#include "bundlefixture.h"

#include "support/eventloop.h"

#include <QDir>
#include <QFile>

namespace bundletest {

void makeBundle(const QString &bundle, const QString &name, const QString &plistName)
{
    const QString macos = bundle + QStringLiteral("/Contents/MacOS");
    // mkpath also makes the missing parent folders, and it succeeds if the folder already exists,
    // so a second call on the same bundle adds another program beside the first.
    QDir().mkpath(macos);
    QFile program(macos + QLatin1Char('/') + name);
    program.open(QIODevice::WriteOnly);
    program.write("#!/bin/sh\n: > \"$0.started\"\n");
    program.close();
    // Only the owner may read, write and run the script; without the execute bit the opener could
    // not start it.
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (plistName.isEmpty())
        return;
    QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
    plist.open(QIODevice::WriteOnly);
    // A nested CFBundleExecutable of "wrong" comes before the top-level one. A reader that takes
    // the first such key it meets starts a program that does not exist. Opening WriteOnly
    // truncates, so a later call with a plist replaces an earlier one.
    plist.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                "  <key>CFBundleDocumentTypes</key>\n  <array><dict><key>CFBundleExecutable</key>"
                "<string>wrong</string></dict></array>\n"
                "  <key>CFBundleExecutable</key>\n  <string>" + plistName.toUtf8() + "</string>\n"
                "</dict>\n</plist>\n");
}

QString startedMarker(const QString &bundle, const QString &name)
{
    return bundle + QStringLiteral("/Contents/MacOS/") + name + QStringLiteral(".started");
}

bool waitForStart(const QString &bundle, const QString &name)
{
    // Gives up after 5000 ms and returns false if the marker never appears.
    return vxtest::waitUntil([&] { return QFile::exists(startedMarker(bundle, name)); }, 5000);
}

QString builtOpener()
{
    // VX_BINARY_DIR is fixed when the tests are compiled, so this always points into the build
    // tree's update.app.
    return QStringLiteral(VX_BINARY_DIR "/update.app/Contents/MacOS/open");
}

} // namespace bundletest
