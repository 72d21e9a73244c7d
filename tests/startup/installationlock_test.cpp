// The installation lock against other processes holding it: flock(1) stands in for another
// updater, since the lock must keep out any process, not only this one's other objects.
#include "installationlock.h"
#include "lockholder.h"

#include "support/eventloop.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

#include <csignal>

namespace {

class InstallationLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!LockHolder::available())
            GTEST_SKIP() << "flock(1) is not installed";
        QDir().mkpath(contents());
    }

    QString contents() const { return m_Root.path() + "/Client.app/Contents"; }

    QTemporaryDir m_Root;
    LockHolder m_Holder;
};

// However the installation is reached, it is one folder with one lock.
TEST_F(InstallationLockTest, HeldFolderIsBusyByEveryPath)
{
    ASSERT_TRUE(QFile::link(contents(), m_Root.path() + "/alias"));
    ASSERT_TRUE(m_Holder.start(contents()));
    for (const QString &path : {contents(), m_Root.path() + "/alias", contents() + "/../Contents/"}) {
        SCOPED_TRACE(qPrintable(path));
        InstallationLock lock;
        EXPECT_FALSE(lock.take({m_Root.path(), path}, 0));
        EXPECT_EQ(lock.busyDir(), path);
        EXPECT_EQ(InstallationLock::bundleOf(path), m_Root.path() + "/Client.app");
        // Nothing stays locked: the other folder is free for a third process.
        EXPECT_EQ(LockHolder::isHeld(m_Root.path()), false);
    }
}

// A killed holder leaves no lock behind, and a waiting start takes it as soon as it is free.
TEST_F(InstallationLockTest, WaitingStartGetsTheLockOnceTheHolderIsGone)
{
    ASSERT_TRUE(m_Holder.start(contents()));
    QThread *killer = QThread::create([this] {
        QThread::msleep(300);
        ::kill(pid_t(m_Holder.pid()), SIGKILL);
    });
    killer->start();
    InstallationLock lock;
    EXPECT_TRUE(lock.take({contents()}, 60000));
    killer->wait();
    delete killer;
    EXPECT_TRUE(LockHolder::isHeld(contents()));
    lock.release();
    EXPECT_FALSE(LockHolder::isHeld(contents()));
}

// Programs the updater starts (install commands, the next updater) do not inherit the lock:
// it ends with the updater, whatever they do.
TEST_F(InstallationLockTest, StartedProgramsDoNotInheritTheLock)
{
    auto lock = std::make_unique<InstallationLock>();
    ASSERT_TRUE(lock->take({contents()}, 0));
    QProcess child;
    child.start("sleep", {"600"});
    ASSERT_TRUE(child.waitForStarted());
    lock.reset();
    EXPECT_FALSE(LockHolder::isHeld(contents()));
    child.kill();
    child.waitForFinished();
}

// Two names of one folder in one start, and a folder that is not there, block nothing.
TEST_F(InstallationLockTest, OwnPathsAndMissingFoldersDoNotBlock)
{
    InstallationLock lock;
    EXPECT_TRUE(lock.take({contents(), contents() + "/../Contents/", m_Root.path() + "/missing"}, 0));
    EXPECT_TRUE(LockHolder::isHeld(contents()));
}

} // namespace
