/*
 * Runs one command and turns its outcome into the bool of run(), emitting a message for each
 * stage. Start and run are waited for separately, each with its own limit. Every failure path goes
 * through failureResult, so only a required command can make run() return false.
 */
#include "prepostinstallfunc.h"

#include "configuration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace {

constexpr int kStartTimeoutMs = 30000;
constexpr int kDefaultRunTimeLimitMs = 30 * 60 * 1000;

} // namespace

// Atomic, because setRunTimeLimit may be called on a different thread from the pool thread that
// reads it in run().
std::atomic<int> PrePostInstallFunc::s_RunTimeLimitMs(kDefaultRunTimeLimitMs);

void PrePostInstallFunc::setRunTimeLimit(int milliseconds)
{
    s_RunTimeLimitMs = milliseconds;
}

PrePostInstallFunc::PrePostInstallFunc(InstallCommand *command, Configuration *configuration)
    : m_Command(*command), m_TempDir(configuration->m_TempDir)
{
}

bool PrePostInstallFunc::run()
{
    QStringList arguments;
    // Each ini argument gains a "--" prefix, so "silent" is passed as "--silent".
    for (const QString &argument : qAsConst(m_Command.arguments))
        arguments << QStringLiteral("--") + argument;
    qDebug() << "Starting" << m_Command.program << "args" << arguments;
    qDebug() << "temp dir:" << m_TempDir;
    emit message(tr("Starting %1").arg(m_Command.program));

    const QString path = m_TempDir + QDir::separator() + m_Command.program;
    // Only an existing file gets its permissions changed; a missing one fails in waitForStarted
    // below.
    if (QFile::exists(path))
        QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOwner
                                        | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess process;
    process.start(path, arguments, QIODevice::ReadOnly);
    qDebug() << "Starting" << m_Command.program << "state" << process.state();
    if (!process.waitForStarted(kStartTimeoutMs)) {
        qDebug() << "Failed to start process, state =" << process.state() << ", error ="
                 << process.errorString();
        emit message(tr("Failed to start %1: %2").arg(m_Command.program, process.errorString()));
        return failureResult();
    }
    qDebug() << "Wait for started completed";
    if (!process.waitForFinished(s_RunTimeLimitMs)) {
        qDebug() << "Failed to run process, state =" << process.state() << ", error ="
                 << process.errorString();
        emit message(tr("Failed to run %1: %2").arg(m_Command.program, process.errorString()));
        // After a timeout the child is killed and briefly waited for, so it is not left running
        // behind the failed command.
        process.kill();
        process.waitForFinished(kStartTimeoutMs);
        return failureResult();
    }
    qDebug() << "Wait for finished completed";
    // A crash gives -1, which matches neither success code nor 1, so it reaches failureResult with
    // no exit-code message.
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    qDebug() << "Process exit code:" << exitCode;
    if (exitCode == 0) {
        emit message(tr("%1 completed sucessfully").arg(m_Command.program));
        return true;
    }
    if (isRebootRequest(exitCode)) {
        emit message(tr("%1 completed sucessfully, reboot required").arg(m_Command.program));
        emit reboot_with_confirmation();
        return true;
    }
    // Only exit code 1 gets its own message; any other nonzero code fails without one.
    if (exitCode == 1)
        emit message(tr("Failed to complete %1, exit code: %2").arg(m_Command.program).arg(1));
    return failureResult();
}

// A process hands only the low eight bits of its exit code to its parent here, so a command
// that exits with the restart code arrives as that code modulo 256.
bool PrePostInstallFunc::isRebootRequest(int exitCode)
{
    // 1010 is 3·256 + 242, so a parent that keeps only the low byte sees 242. Both forms are
    // accepted.
    return exitCode == kRebootExitCode || exitCode == (kRebootExitCode & 0xff);
}

// A failed optional command does not hold up the update.
bool PrePostInstallFunc::failureResult() const
{
    // A required command returns false and fails the update; an optional one returns true.
    return !m_Command.required;
}
