/*
 * Takes exclusive, non-blocking flock locks on installation folders through directory descriptors,
 * and retries every 50 ms until a deadline. take tries each folder in order through lockOne. The
 * first folder that another process holds stops the round, releases every descriptor taken so far
 * and is kept as m_BusyDir. Descriptors stay in m_Fds until release or the destructor closes them.
 * takeForThisStart gets its folders from dirsOfThisStart and waits only when running from the
 * session dir.
 */
#include "installationlock.h"

#include "configuration.h"
#include "updateinidata.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kRetryMs = 50;
// Step two is started by step one, which holds the installation until its process has ended.
const int kStepTwoWaitMs = 60000;

// Two paths of one folder must not take two locks: the second would wait for the first.
bool sameFolder(int fd, const QList<int> &held)
{
    struct stat mine;
    if (::fstat(fd, &mine) != 0)
        return false;
    for (int other : held) {
        struct stat theirs;
        // Device and inode together identify the folder, so another spelling or a link leading to
        // a folder already held is caught.
        if (::fstat(other, &theirs) == 0 && theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino)
            return true;
    }
    return false;
}

} // namespace

QStringList InstallationLock::dirsOfThisStart()
{
    // The default install dir is always locked. The session record's dir goes first, and only when
    // the record reads, names a folder and its session dir shows no problem.
    QStringList dirs{Configuration::defaultInstallDir()};
    QString sessionDir;
    QString installDir;
    if (UpdateIniData::get(nullptr, nullptr, &sessionDir, &installDir) && !installDir.isEmpty()
        && Configuration::sessionDirProblem(sessionDir).isEmpty())
        dirs.prepend(installDir);
    return dirs;
}

bool InstallationLock::takeForThisStart()
{
    // A wait of 0 gives a deadline that has already expired, so only one round is tried.
    return take(dirsOfThisStart(), Configuration::runsFromSessionDir() ? kStepTwoWaitMs : 0);
}

QString InstallationLock::busyMessage() const
{
    return QCoreApplication::translate("InstallationLock", "An update of %1 is already running")
        .arg(bundleOf(m_BusyDir));
}

InstallationLock::~InstallationLock()
{
    release();
}

void InstallationLock::release()
{
    for (int fd : qAsConst(m_Fds))
        ::close(fd);
    m_Fds.clear();
}

QString InstallationLock::bundleOf(const QString &installDir)
{
    const QString contents = QFileInfo(installDir).canonicalFilePath();
    // A path that does not resolve comes back as given; otherwise the parent of the resolved path
    // is returned, e.g. /Apps/X.app/Contents gives /Apps/X.app.
    return contents.isEmpty() ? installDir : QFileInfo(contents).path();
}

bool InstallationLock::lockOne(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        qWarning() << "Installation" << dir << "not guarded, it cannot be opened:" << strerror(errno);
        return true;
    }
    // A second path to a folder already held counts as locked, and its extra descriptor is closed.
    if (sameFolder(fd, m_Fds)) {
        ::close(fd);
        return true;
    }
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        m_Fds.append(fd);
        return true;
    }
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
        return false;
    qWarning() << "Installation" << dir << "not guarded, its file system offers no lock:" << strerror(error);
    return true;
}

bool InstallationLock::take(const QStringList &dirs, int waitMs)
{
    // Set once, so waitMs bounds the whole retry loop, not each round.
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        // Cleared every round, so success always leaves busyDir empty.
        m_BusyDir.clear();
        for (const QString &dir : dirs) {
            if (!lockOne(dir)) {
                m_BusyDir = dir;
                break;
            }
        }
        if (m_BusyDir.isEmpty()) {
            qDebug() << "Installation locked:" << dirs;
            return true;
        }
        // All or nothing: a partial hold would keep the other updater waiting on us.
        release();
        // Checked only after release, so a false return never leaves a folder locked.
        if (deadline.hasExpired()) {
            qWarning() << "Another updater is working on" << m_BusyDir;
            return false;
        }
        QThread::msleep(kRetryMs);
    }
}
