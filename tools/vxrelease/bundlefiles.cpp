/*
 * Reads a bundle's Contents tree into a Bundle: symlinks by their stored text, directories as a
 * sorted list, and regular files with size, SHA-512 digest and mode bits. It then compares two
 * such bundles path by path. readBundle fills what differences later takes. differences merges the
 * path sets of both sides, sorts and dedupes them, and sends each path to the link or the file
 * comparison as CompareRules directs. The result is one readable sentence per differing path, in
 * path order; an empty list means the bundles match under the rules.
 */
#include "bundlefiles.h"

#include "toolfiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file is streamed into the hash rather than loaded whole; an open or read failure returns
// false and leaves digest untouched.
bool hashFile(const QString &path, QString &digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha512);
    if (!hash.addData(&file))
        return false;
    digest = QString::fromLatin1(hash.result().toHex());
    return true;
}

// What the link says, not where it leads: a relative link keeps working wherever the bundle
// is installed, an absolute one would not.
QString linkText(const QString &path)
{
    // readlink writes no terminating NUL, so the returned length cuts the buffer; a failed
    // readlink gives an empty string.
    QByteArray target(4096, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    return length < 0 ? QString() : QFile::decodeName(target.left(int(length)));
}

QString compareFiles(const QString &path, const BundleFile *result, const BundleFile *reference,
                     const CompareRules &rules)
{
    if (!result)
        return QStringLiteral("%1 is missing").arg(path);
    if (!reference)
        return QStringLiteral("%1 is there but not in the reference").arg(path);
    // Both size and digest are compared, but the message shows only the sizes, which can be equal
    // when only the content differs.
    if (result->size != reference->size || result->sha512 != reference->sha512)
        return QStringLiteral("%1 differs from the reference (%2 bytes, the reference has %3)")
            .arg(path).arg(result->size).arg(reference->size);
    // Modes are checked only once the content matches, so each path yields at most one message.
    if (rules.comparesMode(path) && result->mode != reference->mode)
        return QStringLiteral("%1 has mode %2, the reference %3")
            .arg(path, octalMode(result->mode), octalMode(reference->mode));
    return QString();
}

QString compareLinks(const QString &path, const Bundle &result, const Bundle &reference,
                     const CompareRules &rules)
{
    const bool inResult = result.links.contains(path);
    const bool inReference = reference.links.contains(path);
    // With Links::OfResult a link missing from the result is ignored, but a link found only in the
    // result is still reported.
    if (!inResult && rules.links == CompareRules::Links::OfResult)
        return QString();
    if (!inResult)
        return QStringLiteral("the link %1 is missing").arg(path);
    if (!inReference)
        return QStringLiteral("the link %1 is there but not in the reference").arg(path);
    if (result.links[path] != reference.links[path])
        return QStringLiteral("the link %1 points to %2, in the reference to %3")
            .arg(path, result.links[path], reference.links[path]);
    return QString();
}

} // namespace

QStringList differences(const Bundle &result, const Bundle &reference, const CompareRules &rules)
{
    // With Links::None, link paths are left out of the set, and a link path that is a file on one
    // side goes to compareFiles.
    const bool links = rules.links != CompareRules::Links::None;
    // Example: result files {a, b} and reference files {b, c} give a, b, b, c, which sort and
    // dedupe to a, b, c.
    QStringList paths = result.files.keys() + reference.files.keys();
    if (links)
        paths += result.links.keys() + reference.links.keys();
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    QStringList found;
    for (const QString &path : paths) {
        // A path that is a link on either side is compared as a link, even where the other side
        // has a regular file there.
        const bool isLink = result.links.contains(path) || reference.links.contains(path);
        const auto inResult = result.files.constFind(path);
        const auto inReference = reference.files.constFind(path);
        const QString difference = isLink && links
            ? compareLinks(path, result, reference, rules)
            : compareFiles(path, inResult == result.files.constEnd() ? nullptr : &*inResult,
                           inReference == reference.files.constEnd() ? nullptr : &*inReference,
                           rules);
        if (!difference.isEmpty())
            found << difference;
    }
    return found;
}

int fileMode(const QString &path)
{
    struct stat info;
    // lstat reads a link's own mode rather than its target's, and the mask keeps the permission,
    // setuid, setgid and sticky bits; a failed lstat gives 0.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : 0;
}

QString octalMode(int mode)
{
    // Example: mode 493 prints as "755" in base 8 and is padded to "0755".
    return QString::number(mode, 8).rightJustified(4, QLatin1Char('0'));
}

bool CompareRules::comparesMode(const QString &path) const
{
    return modes == Modes::All || (modes == Modes::Listed && modePaths.contains(path));
}

bool Bundle::hasDir(const QString &path) const
{
    // binary_search needs dirs to be sorted, which readBundle does after it has walked the whole
    // tree.
    return std::binary_search(dirs.begin(), dirs.end(), path);
}

QString sha512Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex());
}

bool readBundle(const QString &bundleDir, Bundle &bundle, QString &reason)
{
    const QDir contents(QDir(bundleDir).filePath(QStringLiteral("Contents")));
    if (!QFileInfo::exists(bundleDir)) {
        reason = QStringLiteral("cannot read %1: No such file or directory").arg(quoted(bundleDir));
        return false;
    }
    if (!contents.exists()) {
        reason = QStringLiteral("%1 is not a bundle: it has no Contents folder").arg(quoted(bundleDir));
        return false;
    }
    bundle.contentsDir = contents.absolutePath();
    // The Hidden and System flags bring in dot files and special entries, so a socket or device
    // reaches the regular-file check below.
    QDirIterator it(bundle.contentsDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                            | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // Keys are relative to Contents, so bundles installed in different places compare under
        // the same keys.
        const QString relative = contents.relativeFilePath(info.absoluteFilePath());
        // Links are tested first because QFileInfo follows a link, and a link to a directory would
        // otherwise be recorded as a directory.
        if (info.isSymLink()) {
            bundle.links.insert(relative, linkText(info.absoluteFilePath()));
            continue;
        }
        if (info.isDir()) {
            bundle.dirs << relative;
            continue;
        }
        // Anything that is neither a link, a directory nor a regular file stops the read at the
        // first such path.
        if (!info.isFile()) {
            reason = QStringLiteral("%1 is not a regular file").arg(quoted(info.filePath()));
            return false;
        }
        // The digest starts empty and is filled by hashFile on the next line; the mode comes from
        // lstat on the absolute path.
        BundleFile file{relative, info.absoluteFilePath(), info.size(), QString(),
                        fileMode(info.absoluteFilePath())};
        if (!hashFile(file.absolutePath, file.sha512)) {
            reason = QStringLiteral("cannot read %1").arg(quoted(file.absolutePath));
            return false;
        }
        bundle.files.insert(relative, file);
    }
    std::sort(bundle.dirs.begin(), bundle.dirs.end());
    return true;
}
