// Another process holding an installation's lock, as a running updater does: a shell that
// takes the lock with flock(1) and becomes `sleep`, so the one process that holds the lock
// is the one a test kills.
#pragma once

#include "support/eventloop.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>

class LockHolder
{
public:
    ~LockHolder() { stop(); }

    static bool available() { return !QStandardPaths::findExecutable("flock").isEmpty(); }
    static bool isHeld(const QString &dir) { return QProcess::execute("flock", {"--nonblock", dir, "true"}) == 1; }

    // True once the lock of `dir` is held.
    bool start(const QString &dir)
    {
        m_Process.start("sh", {"-c", "exec 9<\"$0\" && flock --exclusive 9 && exec sleep 600", dir});
        return m_Process.waitForStarted() && vxtest::waitUntil([&] { return isHeld(dir); }, 10000);
    }
    void stop()
    {
        if (m_Process.state() == QProcess::NotRunning)
            return;
        m_Process.kill();
        m_Process.waitForFinished();
    }
    qint64 pid() const { return m_Process.processId(); }

private:
    QProcess m_Process;
};
