/*
 * Builds one version of an update under root/<version>. Each add call queues the file bytes it
 * needs and appends a key=value line to its section, in call order. publish then writes the queued
 * files and packs the ones marked for packing. It fills in the packed digests, writes the ini,
 * signs it, and leaves only its packed form. serve reads the version folder from disk, so it must
 * run after publish.
 */
#include "updateimage.h"

#include "httptestserver.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace vxtest {

UpdateImage::UpdateImage(const QString &root, int version)
    : m_Root(root), m_Version(version)
{
}

QString UpdateImage::versionDir() const
{
    return m_Root + QLatin1Char('/') + QString::number(m_Version);
}

void UpdateImage::serve(HttpTestServer &server, const QString &prefix) const
{
    const QDir base(versionDir());
    // Only files, found recursively, are served; each is registered under prefix, the version
    // number and its path relative to the version folder.
    QDirIterator it(versionDir(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        file.open(QIODevice::ReadOnly);
        server.setReply(prefix + QString::number(m_Version) + QLatin1Char('/') + base.relativeFilePath(file.fileName()),
                        HttpReply::ok(file.readAll()));
    }
}

QString UpdateImage::sha512(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex());
}

void UpdateImage::line(const QString &section, const QString &key, const QString &value)
{
    // Lines keep their call order; publish writes a section header each time the section differs
    // from the previous line's.
    m_Lines.append({section, key + QLatin1Char('=') + value});
}

void UpdateImage::addFile(const QString &section, const QString &name, const QByteArray &content)
{
    m_Pending.append({section + QLatin1Char('/') + name, content});
    // The value is the content's SHA-512 hex digest, then "::" and the byte size.
    line(section, name, sha512(content) + QStringLiteral("::") + QString::number(content.size()));
}

// The packed form's digest and size are only known after packing, so the line is completed
// in publish().
void UpdateImage::addPackedFile(const QString &section, const QString &targetName, const QByteArray &content)
{
    const QString packed = section + QLatin1Char('/') + targetName + QStringLiteral("._lzma2_");
    m_Pending.append({section + QLatin1Char('/') + targetName, content});
    m_ToPack.append(section + QLatin1Char('/') + targetName);
    // The "@path@::" placeholder stands where the packed file's digest and size go; publish swaps
    // it for "digest::size" of the packed bytes. The original digest, size and target name follow
    // it.
    line(section, targetName + QStringLiteral("._lzma2_"),
         QStringLiteral("@%1@::").arg(packed) + sha512(content) + QStringLiteral("::")
             + QString::number(content.size()) + QStringLiteral("::") + targetName);
}

void UpdateImage::addPatch(const QString &section, const QString &targetName,
                           const QByteArray &base, const QByteArray &patch)
{
    // Including the first 16 hex characters of the base's digest in the key keeps patches of one
    // target from different bases apart.
    const QString key = targetName + QLatin1Char('.') + sha512(base).left(16) + QStringLiteral("_patch_");
    m_Pending.append({section + QLatin1Char('/') + key, patch});
    line(section, key,
         QStringLiteral("%1::%2::%3::%4::%5")
             .arg(sha512(patch)).arg(patch.size()).arg(sha512(base)).arg(base.size()).arg(targetName));
}

QByteArray UpdateImage::makePatch(const QByteArray &from, const QByteArray &to, QString *error)
{
    QTemporaryDir dir;
    // The scratch image is used only for its writeFile, which does not depend on the root. The
    // temporary folder, with its three files, is removed when dir goes out of scope.
    UpdateImage scratch(dir.path(), 0);
    const QString old = dir.filePath(QStringLiteral("old")), now = dir.filePath(QStringLiteral("new"));
    const QString patch = dir.filePath(QStringLiteral("patch"));
    if (!scratch.writeFile(old, from, error) || !scratch.writeFile(now, to, error)
        || !runTool(QStringLiteral("vxpatch"), {QStringLiteral("make"), old, now, patch}, error))
        return QByteArray();
    QFile made(patch);
    return made.open(QIODevice::ReadOnly) ? made.readAll() : QByteArray();
}

void UpdateImage::addDelete(const QString &path, int type)
{
    // The type is written as a plain number under the "delete" section.
    line(QStringLiteral("delete"), path, QString::number(type));
}

void UpdateImage::addCommand(const QString &section, const QString &program, const QString &value)
{
    line(section, program, value);
}

bool UpdateImage::runTool(const QString &tool, const QStringList &args, QString *error)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Each tool is expected at <build>/tools/<name>/<name>.
    process.start(QStringLiteral(VX_BINARY_DIR "/tools/%1/%1").arg(tool), args);
    // No time limit: a busy machine makes the tool slow, not wrong; ctest ends a hang.
    if (process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    *error = tool + QLatin1Char(' ') + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
        + QString::fromLocal8Bit(process.readAll()) + process.errorString();
    return false;
}

bool UpdateImage::writeFile(const QString &path, const QByteArray &content, QString *error) const
{
    // Parent folders are created first, so nested section paths can be written.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as a failure, the same as a failed open.
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
        return true;
    *error = QStringLiteral("cannot write ") + path;
    return false;
}

bool UpdateImage::publish(const QString &iniName, QString *error)
{
    const QString dir = versionDir() + QLatin1Char('/');
    // Files are written first, because packing and the placeholder lookups below read them from
    // disk.
    for (const auto &file : qAsConst(m_Pending)) {
        if (!writeFile(dir + file.first, file.second, error))
            return false;
    }
    for (const QString &name : qAsConst(m_ToPack)) {
        if (!runTool(QStringLiteral("vxpatch"), {QStringLiteral("pack"), dir + name, dir + name + QStringLiteral("._lzma2_")}, error))
            return false;
        // Only the packed form stays in the folder.
        QFile::remove(dir + name);
    }
    QByteArray ini;
    QString section;
    for (auto entry : qAsConst(m_Lines)) {
        // A '@' marks a placeholder left by addPackedFile, whose packed file now exists.
        const int at = entry.second.indexOf(QLatin1Char('@'));
        if (at >= 0) {
            const int end = entry.second.indexOf(QLatin1Char('@'), at + 1);
            QFile packed(dir + entry.second.mid(at + 1, end - at - 1));
            if (!packed.open(QIODevice::ReadOnly)) {
                *error = QStringLiteral("packed file missing: ") + packed.fileName();
                return false;
            }
            const QByteArray bytes = packed.readAll();
            // Replaces everything from the first '@' through the second with the packed file's
            // digest and size.
            entry.second.replace(at, end - at + 1, sha512(bytes) + QStringLiteral("::") + QString::number(bytes.size()));
        }
        if (entry.first != section) {
            section = entry.first;
            ini += '[' + section.toUtf8() + "]\n";
        }
        ini += entry.second.toUtf8() + '\n';
    }
    if (!writeFile(dir + iniName, ini, error))
        return false;
    // The plain ini is signed before it is packed and removed.
    if (!runTool(QStringLiteral("vxrelease"), {QStringLiteral("sign"), QStringLiteral("--key"),
                  QStringLiteral(VX_SOURCE_DIR "/resources/keys/demo_private.der"), dir + iniName}, error))
        return false;
    if (!runTool(QStringLiteral("vxpatch"), {QStringLiteral("pack"), dir + iniName, dir + iniName + QStringLiteral("._lzma2_")}, error))
        return false;
    QFile::remove(dir + iniName);
    return true;
}

} // namespace vxtest
