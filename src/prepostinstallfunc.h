// Runs one install command of the product ini as a child process from the session temp dir
// and waits for it on a pool thread. The exit code decides: 0 is success, 1010 is success
// with a request to restart the computer (a POSIX parent sees only its low eight bits, 242),
// anything else (a crash counts as -1) fails the command, which fails the update only when
// the command is required. The command arrived as a downloaded file, which carries no
// executable flag, so it is given one first. A command still running after the run time
// limit is stopped and counts as failed: nothing else could end an update held up by it.
#pragma once

#include "asyncfunc.h"
#include "updatelists.h"

#include <atomic>

class Configuration;

class PrePostInstallFunc : public ASyncFunc
{
    Q_OBJECT

public:
    PrePostInstallFunc(InstallCommand *command, Configuration *configuration);

    bool run() override;

    static constexpr int kRebootExitCode = 1010;
    static bool isRebootRequest(int exitCode);
    // How long a command may run once started; tests shorten it.
    static void setRunTimeLimit(int milliseconds);

signals:
    void reboot_with_confirmation();

private:
    bool failureResult() const;

    // Copies: the lists they come from belong to the GUI thread.
    InstallCommand m_Command;
    QString m_TempDir;

    static std::atomic<int> s_RunTimeLimitMs;
};
