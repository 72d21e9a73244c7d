/*
 * Sets and checks the permission bits of a published tree for a web server that reads it as
 * another user. setMode wraps chmod and turns a failure into a message with the system's reason.
 * giveServedModes walks the tree and stops at the first failure. servedModeProblems walks it the
 * same way and gathers the lines servedModeProblem gives, sorted.
 */
#include "servedmodes.h"

#include "toolfiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

bool setMode(const QString &path, int mode, QString &reason)
{
    if (::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0)
        return true;
    reason = QStringLiteral("cannot set the mode of %1: %2")
                 .arg(quoted(path), QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

QString octal(int mode)
{
    // Octal, padded to four digits: mode 420 gives "0644", and 04755 gives "4755".
    return QString::number(mode, 8).rightJustified(4, QLatin1Char('0'));
}

} // namespace

QString servedModeProblem(const QString &path, const QString &shown)
{
    struct stat info;
    // lstat looks at a link itself, not at its target. An entry that cannot be stat'ed gives no
    // problem.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    // Keeps only the permission and special bits: 0100644 gives 0644.
    const int mode = int(info.st_mode & 07777);
    const bool folder = S_ISDIR(info.st_mode);
    // A folder needs others' read and execute, a file only read. A folder of mode 0750 lacks both
    // and is reported as one that cannot be entered.
    const int needed = folder ? (S_IROTH | S_IXOTH) : S_IROTH;
    if ((mode & needed) != needed)
        return QStringLiteral("%1 has mode %2: the web server's user cannot %3 it")
            .arg(shown, octal(mode), folder ? QStringLiteral("enter") : QStringLiteral("read"));
    // Tested only once reading passes, so each entry gives at most one problem.
    if (mode & S_IWOTH)
        return QStringLiteral("%1 has mode %2: anyone may change it").arg(shown, octal(mode));
    return QString();
}

bool giveServedModes(const QString &root, QString &reason)
{
    if (!setMode(root, kServedFolderMode, reason))
        return false;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        // A link to a folder is given the file mode, not the folder mode.
        const bool folder = it.fileInfo().isDir() && !it.fileInfo().isSymLink();
        if (!setMode(it.filePath(), folder ? kServedFolderMode : kServedFileMode, reason))
            return false;
    }
    return true;
}

bool giveServedFileMode(const QString &path, QString &reason)
{
    return setMode(path, kServedFileMode, reason);
}

QStringList servedModeProblems(const QString &root, const QString &shownAs)
{
    const QDir base(root);
    QStringList problems;
    const QString own = servedModeProblem(root, shownAs);
    if (!own.isEmpty())
        problems << own;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString problem =
            servedModeProblem(it.filePath(), shownAs + QLatin1Char('/') + base.relativeFilePath(it.filePath()));
        if (!problem.isEmpty())
            problems << problem;
    }
    // Sorted so the report does not depend on the order the directory is walked in.
    problems.sort();
    return problems;
}
