// Release test support: small client bundles written file by file, the vxrelease program,
// and an installation that follows a published release the way the updater does (fetch
// into a temp dir, check digests, unpack, patch, delete), using the updater's own code for
// every step, so that the test sees what a client would end up with.
#pragma once

#include "updatelists.h"

#include <QByteArray>
#include <QSettings>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace releasetest {

using Tree = QMap<QString, QByteArray>;  // path relative to Contents -> content

QByteArray fixture(const char *name);    // a file of tests/fixtures/executables

QString demoPrivateKey();
QString demoPublicKey();
// The second pair of resources/keys: the key a rollover moves to.
QString nextPrivateKey();
QString nextPublicKey();
// An updater program that holds the public key in the file `publicKey`.
QByteArray updaterProgram(const QString &publicKey);

// Three releases of one client: 0 and 1 are earlier, 2 is the one published. 1 has files and
// a folder that 2 no longer has; 2 brings new files, one of them the program of a command.
// Their updater holds `updaterKey`.
Tree demoRelease(int version, const QString &updaterKey = demoPublicKey());
// The release description of version 2.
extern const char kDemoDescription[];

struct ToolRun {
    int exitCode = -1;
    QString out;
    QString err;
};
ToolRun vxrelease(const QStringList &args);
// The same started with the file-creation mask `umask`, as a publisher's shell may have it.
ToolRun vxreleaseUnderUmask(int umask, const QStringList &args);
ToolRun runTool(const QString &program, const QStringList &args);

// Writes `tree` as the bundle `dir`/Contents (the folder is made anew).
void writeBundle(const QString &dir, const Tree &tree);
// The permission bits of `path` (not following a link).
int modeOf(const QString &path);
// Every file below `contentsDir`, by relative path.
Tree readTree(const QString &contentsDir);

// The product ini `name` of the release folder, unpacked and with its signature, in `tempDir`;
// false when the updater would not accept it.
bool fetchProductIni(const QString &releaseDir, const QString &name, const QString &tempDir);

// Edits the product ini `name` of the release folder by hand, as a release engineer might:
// unpacked, changed by `edit`, packed and signed again with the demo key, so that only what
// `edit` did is wrong with it. `scratch` is a folder the edit may use.
void editProductIni(const QString &releaseDir, const QString &name, const QString &scratch,
                    const std::function<void(QSettings &)> &edit);

// The updater's parser over the product ini already in `tempDir`.
bool buildLists(int updateType, const QString &tempDir, const QString &installContents,
                UpdateLists &lists);

// Downloads (copies from the release folder, digest checked), installs the replacements and
// removes the deletions. False with `error` at the first step the updater would fail.
bool installRelease(const QString &releaseDir, const UpdateLists &lists,
                    const QString &installContents, const QString &tempDir, QString &error);

class ReleaseTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_Dir.filePath(name); }

    QTemporaryDir m_Dir;
};

} // namespace releasetest
