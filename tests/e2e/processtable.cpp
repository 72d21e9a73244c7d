/*
 * Reads /proc to find the processes a test run started, to tell whether one has fully ended, and
 * to see which files processes hold open. below and holding both walk allProcesses, which skips
 * the test program itself, and then read each candidate's environ, exe link or fd links. A read
 * that fails yields an empty result, so a process that vanishes in the meantime does not match.
 */
#include "processtable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace e2etest {
namespace processes {

namespace {

QList<qint64> allProcesses()
{
    QList<qint64> pids;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && pid != ::getpid())
            pids << pid;
    }
    return pids;
}

QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QList<qint64> below(const QString &root)
{
    QList<qint64> pids;
    // canonicalFilePath resolves links so the prefix compares with the resolved exe target; the
    // trailing slash keeps a sibling folder such as root2 from matching.
    const QString prefix = QFileInfo(root).canonicalFilePath() + QLatin1Char('/');
    // Processes started by the run's programs carry this exact environment entry even when their
    // executable lies elsewhere.
    const QByteArray inherited = "TMPDIR=" + root.toUtf8() + "/tmp";
    for (qint64 pid : allProcesses()) {
        const bool started = readProc(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0').contains(inherited);
        if (started || executable(pid).startsWith(prefix))
            pids << pid;
    }
    return pids;
}

QString executable(qint64 pid)
{
    QString path = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    const QString replaced = QStringLiteral(" (deleted)");
    // The kernel appends this mark to the exe link once the file has been replaced or removed on
    // disk.
    if (path.endsWith(replaced))
        path.chop(replaced.size());
    return path;
}

QString commandLine(qint64 pid)
{
    QByteArray line = readProc(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (line.endsWith('\0'))
        line.chop(1);
    return QString::fromLocal8Bit(line.replace('\0', ' '));
}

QByteArray threadStates(qint64 pid)
{
    QByteArray states;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // The state follows the command name, which may itself hold ") ".
        const QByteArray stat = readProc(tasks + QLatin1Char('/') + task + QStringLiteral("/stat"));
        // Searching from the last ')' steps past a command name that contains ") "; the state
        // letter sits two bytes further on, after the space.
        const int end = stat.lastIndexOf(')');
        if (end > 0 && stat.size() > end + 2)
            states += stat[end + 2];
    }
    return states;
}

bool hasEnded(qint64 pid)
{
    // An empty result, from a process that is already gone, also counts as ended.
    for (char state : threadStates(pid)) {
        if (state != 'Z' && state != 'X')
            return false;
    }
    return true;
}

QStringList openFiles(qint64 pid)
{
    QStringList files;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        files << QFileInfo(fds + QLatin1Char('/') + fd).symLinkTarget();
    return files;
}

QList<qint64> holding(const QString &path)
{
    QList<qint64> pids;
    const QString wanted = QFileInfo(path).canonicalFilePath();
    for (qint64 pid : allProcesses()) {
        // An empty wanted path, from a file that does not exist, matches nothing.
        if (!wanted.isEmpty() && openFiles(pid).contains(wanted))
            pids << pid;
    }
    return pids;
}

} // namespace processes
} // namespace e2etest
