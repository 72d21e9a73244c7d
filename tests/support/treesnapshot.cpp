/*
 * Records a folder tree and compares two such records. snapshotTree walks every entry below the
 * root, hidden and system entries included, and stores each one under its relative path in a
 * sorted map. entryAt takes each entry's facts from lstat, so links are described rather than
 * followed. treeDifferences then walks both maps, reporting entries that are missing, changed or
 * added, with describe giving each entry's text.
 */
#include "treesnapshot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

namespace vxtest {

namespace {

char typeOf(mode_t mode)
{
    if (S_ISREG(mode))
        return 'f';
    if (S_ISDIR(mode))
        return 'd';
    if (S_ISLNK(mode))
        return 'l';
    return 'o';
}

QByteArray digestOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("unreadable");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

TreeEntry entryAt(const QString &path, Times times)
{
    TreeEntry entry;
    struct stat st;
    // If lstat fails, for example because the entry vanished after it was listed, the entry keeps
    // type '?' and all-zero fields.
    if (lstat(QFile::encodeName(path).constData(), &st) != 0)
        return entry;
    entry.type = typeOf(st.st_mode);
    // Keeps the permission, set-id and sticky bits and drops the file-type bits.
    entry.mode = st.st_mode & 07777;
    if (entry.type == 'f') {
        entry.size = st.st_size;
        entry.digest = digestOf(path);
    } else if (entry.type == 'l') {
        // The target as written in the link, not resolved: a relative link must stay relative.
        QByteArray buffer(4096, '\0');
        const ssize_t n = readlink(QFile::encodeName(path).constData(), buffer.data(),
                                   size_t(buffer.size()));
        // readlink does not add a terminating zero, so exactly the n bytes it returned are kept.
        entry.linkTarget = n >= 0 ? QFile::decodeName(buffer.left(int(n))) : QString();
    }
    // Folders never get a time. With Times::Ignore no entry does, so every mtimeNs stays 0 and
    // times never differ. For example, 1 s plus 500000000 ns gives 1500000000.
    if (times == Times::Compare && entry.type != 'd')
        entry.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return entry;
}

QString describe(const TreeEntry &e)
{
    // The mode is printed as four octal digits padded with zeros, so the permissions 420 show as
    // 0644.
    QString text = QStringLiteral("%1 mode %2").arg(QChar(e.type)).arg(e.mode, 4, 8, QChar('0'));
    if (e.type == 'f')
        text += QStringLiteral(" size %1 sha256 %2").arg(e.size).arg(QString::fromLatin1(e.digest.left(12)));
    if (e.type == 'l')
        text += QStringLiteral(" -> ") + e.linkTarget;
    // A zero time is left out, which keeps Ignore snapshots free of time text.
    if (e.mtimeNs)
        text += QStringLiteral(" mtime %1").arg(e.mtimeNs);
    return text;
}

} // namespace

bool TreeEntry::operator==(const TreeEntry &o) const
{
    return type == o.type && mode == o.mode && size == o.size && digest == o.digest
        && linkTarget == o.linkTarget && mtimeNs == o.mtimeNs;
}

TreeSnapshot snapshotTree(const QString &root, Times times)
{
    TreeSnapshot snapshot;
    const QDir base(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // relativeFilePath gives keys like "a/b/c", so snapshots of different roots compare key by
        // key.
        snapshot.insert(base.relativeFilePath(path), entryAt(path, times));
    }
    return snapshot;
}

std::string treeDifferences(const TreeSnapshot &before, const TreeSnapshot &after)
{
    QStringList lines;
    // The first pass finds entries that are gone or differ; the second pass finds only those that
    // are new.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const auto found = after.constFind(it.key());
        if (found == after.cend())
            lines << QStringLiteral("missing %1 (%2)").arg(it.key(), describe(it.value()));
        else if (!(found.value() == it.value()))
            lines << QStringLiteral("changed %1: %2 -> %3")
                         .arg(it.key(), describe(it.value()), describe(found.value()));
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            lines << QStringLiteral("added %1 (%2)").arg(it.key(), describe(it.value()));
    }
    return lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace vxtest
