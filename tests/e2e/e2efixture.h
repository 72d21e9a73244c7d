// End-to-end update runs: the demo client's two bundles published once per test program,
// nginx serving them, version 1 installed into a scratch folder, and the real `update`
// program started from inside that installation with its own temp folder, configuration
// folder and version server. Everything a run starts is found again by the executable's
// place below the scratch folder and ended when the test ends.
#pragma once

#include "faultproxy.h"
#include "nginxserver.h"
#include "support/treesnapshot.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

namespace e2etest {

// Runs a program to its end; false with `error` set unless it exited 0.
bool runProgram(const QString &program, const QStringList &args, QString &error);

class UpdateTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Version 2 published with patches against version 1.
    static QString site();
    static QString bundle(int version);
    // Publishes version 2 of the bundles in `bundles` (v1/, v2/ and release.txt, as
    // demo/make-bundles writes them), with patches against version 1, into `site`.
    static bool publishRelease(const QString &bundles, const QString &site, QString &error);

    // Serves `root` (at `rate` under /slow/).
    void serve(const QString &root, const QString &rate = QStringLiteral("256k"));
    void installVersion1();
    // Starts step one of the installed updater; the images come from `imagePath` on the server.
    void startUpdater(const QString &imagePath = QStringLiteral("/updater-images/client/"));
    // The same with the URLs of the images and of the version reply given whole.
    void startUpdaterAt(const QString &imageUrl, const QString &versionUrl);
    // Waits for step one to end and then for the client that step two starts.
    void waitForClientStart();
    // Ends every program still running from the scratch folder, and waits until each has
    // let go of what it held.
    void endPrograms();
    bool programsRunning() const;
    // The process ids of those programs.
    QList<qint64> programs() const;
    // Each of them with its command line and the run log it writes, whole, and whatever
    // process holds the installation or the session folder open: what a run that hangs
    // prints, so that it says where it hangs.
    QString programReport() const;
    // What the programs of a run find in their environment.
    QProcessEnvironment environment() const;

    QString installed() const { return m_Dir.path() + QStringLiteral("/install/Voxtrel 3 Client.app"); }
    QString tempFolder() const { return m_Dir.path() + QStringLiteral("/tmp"); }
    QString record(const char *name) const;
    QString runLogs() const;
    // Names in the temp folder that an update leaves behind when it did not finish.
    QStringList leftovers() const;
    static bool waitFor(const std::function<bool()> &condition, int milliseconds);
    // A bundle's files, links and modes, without times: what an update must reproduce.
    static vxtest::TreeSnapshot snapshot(const QString &bundle);
    // The installation is as it was before a run that had to refuse the update (the record
    // of its session aside, which is the updater's own state), and the client never started.
    void expectInstallationUntouched(const vxtest::TreeSnapshot &before) const;

    // The server the updater is sent to: the fault proxy once started, else nginx itself.
    QString serverUrl(const QString &path) const;
    void startProxy();

    QTemporaryDir m_Dir;
    NginxServer m_Server;
    std::unique_ptr<FaultProxy> m_Proxy;
    // Added to the environment of the programs a run starts.
    QProcessEnvironment m_ExtraEnvironment;
    // The command line of step one; with --unattended its stderr is kept for the test.
    QStringList m_Arguments;
    std::unique_ptr<QProcess> m_StepOne;

private:
    static QTemporaryDir *s_Work;
    static QString s_SetUpError;
};

} // namespace e2etest
