/*
 * file() and folder() open the path read-only, folder() adding O_DIRECTORY so that only a folder
 * opens, and hand the descriptor to descriptor(). That call times the flush and adds it to the
 * process totals whether the flush succeeds or not. A path that cannot be opened is logged,
 * returns false and is not counted.
 */
#include "disksync.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<qint64> s_Microseconds{0};
std::atomic<int> s_Count{0};

bool flush(int fd)
{
#ifdef F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return true;
#endif
    return ::fsync(fd) == 0;
}

bool syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0) {
        qDebug() << "Cannot open" << path << "to sync it";
        return false;
    }
    const bool ok = DiskSync::descriptor(fd);
    ::close(fd);
    if (!ok)
        qDebug() << "Sync failed for" << path;
    return ok;
}

} // namespace

bool DiskSync::file(const QString &path)
{
    return syncPath(path, O_RDONLY);
}

bool DiskSync::folder(const QString &path)
{
    return syncPath(path, O_RDONLY | O_DIRECTORY);
}

bool DiskSync::descriptor(int fd)
{
    QElapsedTimer timer;
    timer.start();
    const bool ok = flush(fd);
    // The division truncates on each call, so a sync that took 1999 ns adds only 1 microsecond.
    s_Microseconds += timer.nsecsElapsed() / 1000;
    ++s_Count;
    return ok;
}

qint64 DiskSync::elapsedMicroseconds()
{
    return s_Microseconds;
}

int DiskSync::count()
{
    return s_Count;
}
