// One updater per installation. Two updaters working on one client bundle undo each other's
// work (each start undoes the journal it finds) and can leave the bundle without its program,
// so every start takes this lock before it recovers, tidies or installs anything, and keeps
// it until the process ends.
//
// The lock is an advisory flock on the installation folder itself: that folder is the same
// inode whatever path leads to it, and locking it puts no file into the installation. The
// kernel drops the lock when the process ends, however it ends, so a killed updater leaves
// nothing that blocks the next start. The descriptor is closed on exec: install commands and
// the next updater, which this one starts, do not inherit it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class InstallationLock
{
public:
    InstallationLock() = default;
    ~InstallationLock();
    InstallationLock(const InstallationLock &) = delete;
    InstallationLock &operator=(const InstallationLock &) = delete;

    // Locks every folder of `dirs`, trying again for up to `waitMs` while another process
    // holds one. False when one stays held: nothing is then locked, and busyDir() names it.
    // A folder that cannot be opened, or whose file system offers no locks, is not guarded;
    // the run log says so and the rest goes on as before such locks existed.
    bool take(const QStringList &dirs, int waitMs);
    void release();

    // The lock a start of the program takes: every installation it may touch (its own
    // client, and the one its session record names), waiting up to a minute in step two,
    // which step one starts while it still holds the lock. False when another updater holds
    // one; busyMessage() then says so.
    bool takeForThisStart();
    QString busyMessage() const;
    // The installation folders this start may touch.
    static QStringList dirsOfThisStart();

    QString busyDir() const { return m_BusyDir; }
    // The client bundle around an installation's Contents folder, as the user knows it.
    static QString bundleOf(const QString &installDir);

private:
    // False only when another process holds the folder's lock.
    bool lockOne(const QString &dir);

    QList<int> m_Fds;
    QString m_BusyDir;
};
