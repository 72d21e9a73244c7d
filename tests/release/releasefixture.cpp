/*
 * Builds demo client bundles as path-to-bytes trees, runs the vxrelease and vxpatch programs as
 * child processes, and replays a published release onto an installation using the updater's own
 * classes. A release is replayed in a fixed order. fetchProductIni unpacks the product ini into
 * the temp dir and checks its signature. buildLists then runs the updater's parser over that ini
 * to fill UpdateLists. installRelease copies the downloads, produces each replacement through
 * produce and applies the deletions. writeBundle and readTree convert between a Tree and files
 * under a Contents folder.
 */
#include "releasefixture.h"

#include "checksigfunc.h"
#include "configuration.h"
#include "fileunpackfunc_lzma2.h"
#include "fileunpackfunc_zip.h"
#include "makedownloadreplacelistfunc.h"

#include "vxpatch/ensemble/applyensemblepatch.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>

namespace releasetest {

namespace {

// Gives an empty array both for a file that cannot be opened and for an empty file, so callers
// cannot tell the two apart.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QFile::copy does not overwrite an existing file, so the target is removed first, and its folder
// is made for nested paths.
bool copyInto(const QString &source, const QString &target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::remove(target);
    return QFile::copy(source, target);
}

// Uses the updater's own CheckSigFunc with the listed hash, so a file the updater would reject
// fails here too.
bool sameDigest(const QString &path, const QString &digest)
{
    return CheckSigFunc(path, digest).run();
}

bool produce(const ReplaceEntry &entry, const QString &source, const QString &target,
             const QString &tempDir)
{
    if (!entry.patchName.isEmpty()) {
        // The copy of the current file goes under the temp dir at the entry's relative path with
        // an _old suffix; copyInto makes its folders.
        const QString old = tempDir + QLatin1Char('/') + entry.targetPath() + QStringLiteral("_old");
        const QString patched = target + QStringLiteral(".new");
        // The chain stops at the first failing step, and the installed file is removed only after
        // the patch has been written to the .new file beside it.
        return copyInto(target, old)
            && vxpatch::ApplyEnsemblePatch(old.toUtf8().constData(),
                                           (tempDir + QLatin1Char('/') + entry.patchName).toUtf8().constData(),
                                           patched.toUtf8().constData()) == vxpatch::StatusOk
            && QFile::remove(target) && QFile::rename(patched, target);
    }
    QDir().mkpath(QFileInfo(target).absolutePath());
    // An existing target would make the copy or unpack below fail, so it is removed first.
    QFile::remove(target);
    if (entry.targetName.isEmpty())
        return QFile::copy(source, target);
    if (entry.name.endsWith(QLatin1String("._lzma2_")))
        return FileUnpackFunc_lzma2::unpackFile(source, target);
    return FileUnpackFunc_Zip(source, target).run();
}

} // namespace

namespace {

// `bytes` is taken by value, so the caller's copy is unchanged. replace() writes exactly
// qstrlen(text) bytes, so the size stays the same. For example, 1000 bytes with from=300 and "v1
// build" overwrite bytes 700 to 707.
QByteArray tweaked(QByteArray bytes, int from, const char *text)
{
    bytes.replace(bytes.size() - from, int(qstrlen(text)), text);
    return bytes;
}

// Numbers compress better with gzip than in a container at this size.
QByteArray numbers()
{
    // Builds "1\n2\n...20\n": 9 one-digit and 11 two-digit numbers, each followed by a newline, 51
    // bytes in all.
    QByteArray text;
    for (int i = 1; i <= 20; ++i)
        text += QByteArray::number(i) + '\n';
    return text;
}

} // namespace

// Refers to Resources/post.sh, which only version 2 of demoRelease contains.
const char kDemoDescription[] =
    "# the demo release\n"
    "updater SharedSupport/update.app/\n"
    "postinstall Resources/post.sh mode=upgrade dir=__VX3_DIR__\n"
    "optional preinstall Resources/post.sh check\n";

// Version 0 is the base tree. Versions 1 and 2 both get the v1 edits first, so version 2 carries
// the v1 changes plus its own.
Tree demoRelease(int version, const QString &updaterKey)
{
    Tree tree{
        {"MacOS/vx3client_mac", fixture("elf_x64")},
        {"Frameworks/libdemo.dylib", fixture("elf_x86")},
        {"Resources/readme.txt", "readme " + QByteArray::number(version)},
        {"Resources/empty", QByteArray()},
        {"SharedSupport/update.app/Contents/MacOS/update", updaterProgram(updaterKey)},
        {"SharedSupport/update.app/Contents/Resources/qt.conf", "[Paths]\n"},
        {"SharedSupport/tool.txt", "tool"},
    };
    if (version >= 1) {
        // The tweak 300 bytes from the end lands inside the fixture program's bytes, because the
        // tree still holds the unmodified fixture here.
        tree["MacOS/vx3client_mac"] = tweaked(tree["MacOS/vx3client_mac"], 300, "v1 build");
        tree["SharedSupport/update.app/Contents/MacOS/update"] =
            tweaked(tree["SharedSupport/update.app/Contents/MacOS/update"], 200, "v1");
    }
    if (version == 1) {
        tree["Resources/old.txt"] = "goes away";
        tree["Plugins/codecs/a.plugin"] = "plugin";
    }
    if (version == 2) {
        // This tweak is applied and then 4 bytes are appended, so version 2 of the client program
        // is 4 bytes longer than version 1.
        tree["MacOS/vx3client_mac"] = tweaked(tree["MacOS/vx3client_mac"], 400, "v2 build, longer") + "tail";
        tree["Frameworks/libdemo.dylib"] = tweaked(tree["Frameworks/libdemo.dylib"], 100, "v2");
        // Overwrites the same two bytes the v1 edit wrote 200 from the end, since "v1" and "v2"
        // have the same length.
        tree["SharedSupport/update.app/Contents/MacOS/update"] =
            tweaked(tree["SharedSupport/update.app/Contents/MacOS/update"], 200, "v2");
        tree["Resources/levels.txt"] = numbers();
        tree["Resources/post.sh"] = "#!/bin/sh\nexit 0\n";
        // Keys the INI format must escape: a space, a comma, a non-ASCII letter.
        tree[QString::fromUtf8("Resources/Sounds/ring tone, \xc3\xbc.wav")] = "RIFF";
    }
    return tree;
}

// An updater program holds its public key among its bytes, as the build compiles it in; the
// release's version stamps go after it.
QByteArray updaterProgram(const QString &publicKey)
{
    // The edits 200 bytes from the end fall inside the 256 trailing filler bytes, so the embedded
    // key bytes are never overwritten.
    return fixture("elf_arm") + readFile(publicKey) + QByteArray(256, '\x90');
}

QByteArray fixture(const char *name)
{
    // VX_SOURCE_DIR is joined to the literal at compile time; a missing fixture yields an empty
    // array through readFile.
    return readFile(QStringLiteral(VX_SOURCE_DIR "/tests/fixtures/executables/") + QLatin1String(name));
}

QString demoPrivateKey()
{
    return QStringLiteral(VX_SOURCE_DIR "/resources/keys/demo_private.der");
}

QString demoPublicKey()
{
    return QStringLiteral(VX_SOURCE_DIR "/resources/keys/demo_public.der");
}

QString nextPrivateKey()
{
    return QStringLiteral(VX_SOURCE_DIR "/resources/keys/next_private.der");
}

QString nextPublicKey()
{
    return QStringLiteral(VX_SOURCE_DIR "/resources/keys/next_public.der");
}

ToolRun vxrelease(const QStringList &args)
{
    return runTool(QStringLiteral(VXRELEASE_PATH), args);
}

// The shell sets the mask, then `exec` replaces itself with vxrelease, with $0 as the program and
// "$@" as `args`, so the exit code is vxrelease's own. The mask is printed as three octal digits,
// for example 18 becomes "022".
ToolRun vxreleaseUnderUmask(int umask, const QStringList &args)
{
    return runTool(QStringLiteral("/bin/sh"),
                   QStringList{"-c", QStringLiteral("umask %1 && exec \"$0\" \"$@\"").arg(umask, 3, 8, QLatin1Char('0')),
                               QStringLiteral(VXRELEASE_PATH)}
                       + args);
}

int modeOf(const QString &path)
{
    struct stat info;
    // lstat reports a symlink's own mode. The mask keeps the permission, setuid, setgid and sticky
    // bits. A path that does not exist gives -1.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

ToolRun runTool(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    ToolRun run;
    // After 240 seconds without finishing, or after a crash, the run keeps exitCode -1 and empty
    // output, so any test expecting 0 fails.
    if (!process.waitForFinished(240000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void writeBundle(const QString &dir, const Tree &tree)
{
    // The whole folder is removed first, so files from an earlier tree do not survive into this
    // one.
    QDir(dir).removeRecursively();
    for (auto it = tree.constBegin(); it != tree.constEnd(); ++it) {
        const QString file = dir + QStringLiteral("/Contents/") + it.key();
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << file.toStdString();
        out.write(it.value());
        // Programs and libraries carry the modes the updater gives them, as in a shipped bundle.
        if (QFileInfo(file).path().endsWith(QLatin1String("/MacOS")) || file.endsWith(QLatin1String(".dylib")))
            out.setPermissions(QFileDevice::Permissions(0x7755));
    }
}

Tree readTree(const QString &contentsDir)
{
    Tree tree;
    const QDir root(contentsDir);
    // Hidden makes dot files count. Only files are listed, so empty folders do not appear in the
    // tree.
    QDirIterator it(contentsDir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        tree.insert(root.relativeFilePath(file), readFile(file));
    }
    return tree;
}

bool fetchProductIni(const QString &releaseDir, const QString &name, const QString &tempDir)
{
    const QString ini = tempDir + QLatin1Char('/') + name;
    // The `&&` chain returns false at the first step that fails: the unpack, the copy of the .sig
    // beside the ini, or the signature check against the demo public key.
    return FileUnpackFunc_lzma2::unpackFile(releaseDir + QLatin1Char('/') + name + QStringLiteral("._lzma2_"), ini)
        && copyInto(releaseDir + QLatin1Char('/') + name + QStringLiteral(".sig"), ini + QStringLiteral(".sig"))
        && CheckSigFunc(ini, QString(), readFile(demoPublicKey())).run();
}

void editProductIni(const QString &releaseDir, const QString &name, const QString &scratch,
                    const std::function<void(QSettings &)> &edit)
{
    const QString plain = scratch + QLatin1Char('/') + name;
    const QString packed = releaseDir + QLatin1Char('/') + name + QStringLiteral("._lzma2_");
    QDir().mkpath(scratch);
    QFile::remove(plain);
    // Any old unpacked copy is removed first so the unpack writes fresh. A failed ASSERT here
    // returns only from this helper, not from the calling test.
    ASSERT_TRUE(FileUnpackFunc_lzma2::unpackFile(packed, plain)) << packed.toStdString();
    {
        QSettings ini(plain, QSettings::IniFormat);
        // The braces end QSettings' lifetime so its changes are written to `plain` before it is
        // packed.
        edit(ini);
    }
    QFile::remove(packed);
    ASSERT_EQ(runTool(QStringLiteral(VXPATCH_PATH), {"pack", "--format", "1", plain, packed}).exitCode, 0);
    ASSERT_EQ(vxrelease({"sign", "--key", demoPrivateKey(), plain}).exitCode, 0);
    // The signature lands beside `plain` as plain.sig; the release's old .sig is removed because
    // QFile::copy will not overwrite it.
    QFile::remove(releaseDir + QLatin1Char('/') + name + QStringLiteral(".sig"));
    ASSERT_TRUE(QFile::copy(plain + QStringLiteral(".sig"), releaseDir + QLatin1Char('/') + name + QStringLiteral(".sig")));
}

bool buildLists(int updateType, const QString &tempDir, const QString &installContents,
                UpdateLists &lists)
{
    // The parser reads the update type, temp dir and install dir from this Configuration; the
    // install dir is given with a trailing slash.
    Configuration configuration;
    configuration.m_UpdateType = updateType;
    configuration.m_TempDir = tempDir;
    configuration.m_InstallDir = installContents + QLatin1Char('/');
    return MakeDownloadReplaceListFunc(&configuration, &lists).run();
}

bool installRelease(const QString &releaseDir, const UpdateLists &lists,
                    const QString &installContents, const QString &tempDir, QString &error)
{
    // A download counts only if its copy from the release's section folder succeeds and both its
    // digest and its size match the list line.
    for (const DownloadEntry &download : lists.downloads) {
        const QString target = tempDir + QLatin1Char('/') + download.name;
        if (!copyInto(releaseDir + QLatin1Char('/') + download.section + QLatin1Char('/') + download.name, target)
            || !sameDigest(target, download.hash) || QFileInfo(target).size() != qint64(download.size)) {
            error = QStringLiteral("download of %1 does not match its line").arg(download.name);
            return false;
        }
    }
    for (const ReplaceEntry &entry : lists.replacements) {
        const QString target = installContents + QLatin1Char('/') + entry.targetPath();
        // The downloaded file sits in the temp dir under the entry's name. An entry with an empty
        // hash skips the check after it is produced.
        if (!produce(entry, tempDir + QLatin1Char('/') + entry.name, target, tempDir)
            || (!entry.hash.isEmpty() && !sameDigest(target, entry.hash))) {
            error = QStringLiteral("%1 could not be installed").arg(entry.targetPath());
            return false;
        }
    }
    // Deletion results are not checked, so a missing path is ignored and the function still
    // returns true.
    for (const DeleteEntry &entry : lists.deletions) {
        const QString target = installContents + QLatin1Char('/') + entry.path;
        if (entry.recursive)
            QDir(target).removeRecursively();
        else
            QFile::remove(target);
    }
    return true;
}

} // namespace releasetest
