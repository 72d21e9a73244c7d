#include "bundlefiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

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

} // namespace

bool Bundle::hasDir(const QString &path) const
{
    return std::binary_search(dirs.begin(), dirs.end(), path);
}

QString sha512Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex());
}

bool readBundle(const QString &bundleDir, Bundle &bundle, QString &reason)
{
    const QDir contents(QDir(bundleDir).filePath(QStringLiteral("Contents")));
    if (!contents.exists()) {
        reason = QStringLiteral("%1 is not a bundle: it has no Contents folder").arg(bundleDir);
        return false;
    }
    bundle.contentsDir = contents.absolutePath();
    QDirIterator it(bundle.contentsDir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                            | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = contents.relativeFilePath(info.absoluteFilePath());
        if (info.isSymLink()) {
            bundle.links << relative;
            continue;
        }
        if (info.isDir()) {
            bundle.dirs << relative;
            continue;
        }
        if (!info.isFile()) {
            reason = QStringLiteral("%1 is not a regular file").arg(info.filePath());
            return false;
        }
        BundleFile file{relative, info.absoluteFilePath(), info.size(), QString()};
        if (!hashFile(file.absolutePath, file.sha512)) {
            reason = QStringLiteral("cannot read %1").arg(file.absolutePath);
            return false;
        }
        bundle.files.insert(relative, file);
    }
    std::sort(bundle.dirs.begin(), bundle.dirs.end());
    return true;
}
