// The real update program, installed in a client bundle, against an update-image server on
// loopback: step one fetches and assembles the new updater and starts it through update.sh
// and the bundle opener; step two, run by that new updater, installs the client's files,
// cleans up and starts the client, whose program leaves a marker.
#include "support/childsanitizers.h"
#include "support/eventloop.h"
#include "support/httptestserver.h"
#include "support/updateimage.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace {

constexpr int kVersion = 8;

const QByteArray kNewClient = "#!/bin/sh\necho v8 > \"$0.started\"\n";

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

QByteArray infoPlist(const char *executable)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                      "  <key>CFBundleExecutable</key>\n  <string>")
        + executable + "</string>\n</dict>\n</plist>\n";
}

class WholeUpdate : public ::testing::Test
{
protected:
    void TearDown() override { stopLeftovers(); }

    QString temp() const { return m_Root.path() + "/tmp"; }
    QString contents() const { return m_Root.path() + "/Apps/Voxtrel 3 Client.app/Contents/"; }
    QString installedUpdater() const { return contents() + "SharedSupport/update.app/Contents/"; }

    // The installed client: its program, a file the new release drops, and the updater bundle
    // as built (program, opener, bundle description) with an update.ini naming the loopback server.
    void installClient()
    {
        writeFile(contents() + "Info.plist", infoPlist("client"));
        writeFile(contents() + "MacOS/client", "#!/bin/sh\necho v7 > \"$0.started\"\n", true);
        writeFile(contents() + "Resources/obsolete.txt", "gone in v8");
        QDir().mkpath(installedUpdater() + "MacOS");
        ASSERT_TRUE(QFile::copy(VX_BINARY_DIR "/update.app/Contents/Info.plist", installedUpdater() + "Info.plist"));
        ASSERT_TRUE(QFile::copy(VX_BINARY_DIR "/update.app/Contents/MacOS/update", installedUpdater() + "MacOS/update"));
        ASSERT_TRUE(QFile::copy(VX_BINARY_DIR "/update.app/Contents/MacOS/open", installedUpdater() + "MacOS/open"));
        writeFile(contents() + "SharedSupport/update.ini",
                  "[Channel]\nalpha=" + m_Server.url("/img/").toString().toUtf8()
                      + "\nalphaRevno=" + QByteArray::number(kVersion) + "\n");
        QDir().mkpath(temp());
        writeFile(temp() + "/vx3_update_log", "");
    }

    // Version 8: a new updater (the same program with a release note appended, so that it
    // has to be downloaded and unpacked) and a new client.
    void publishImage()
    {
        vxtest::UpdateImage updater(m_Root.path() + "/img", kVersion);
        const QByteArray program = readFile(VX_BINARY_DIR "/update.app/Contents/MacOS/update") + "\nVoxtrel 8\n";
        updater.addPackedFile("update_macosx", "SharedSupport/update.app/Contents/MacOS/update", program);
        updater.addPackedFile("update_macosx", "SharedSupport/update.app/Contents/MacOS/open",
                              readFile(VX_BINARY_DIR "/update.app/Contents/MacOS/open"));
        updater.addPackedFile("update_macosx", "SharedSupport/update.app/Contents/Info.plist",
                              readFile(VX_BINARY_DIR "/update.app/Contents/Info.plist"));
        QString error;
        ASSERT_TRUE(updater.publish("update_macosx.ini", &error)) << qPrintable(error);

        vxtest::UpdateImage client(m_Root.path() + "/img", kVersion);
        client.addPackedFile("client", "MacOS/client", kNewClient);
        client.addFile("common_client", "notes.txt", "what is new in 8");
        client.addDelete("Resources/obsolete.txt", 1);
        ASSERT_TRUE(client.publish("vx3_client_macosx.ini", &error)) << qPrintable(error);
        client.serve(m_Server, "/img/");
    }

    QString logs() const
    {
        QString all;
        QDirIterator it(temp() + "/voxtrel_update_log", QDir::Files);
        while (it.hasNext()) {
            const QString path = it.next();
            all += "==== " + path + "\n" + QString::fromLocal8Bit(readFile(path));
        }
        return all;
    }

    // Updaters started by the opener are not children of this test; any still running from
    // this test's tree (a failed run may wait at a box) are ended by their process id.
    void stopLeftovers()
    {
        for (const QString &pid : QDir("/proc").entryList(QDir::Dirs)) {
            bool numeric = false;
            const int id = pid.toInt(&numeric);
            if (numeric && QFileInfo("/proc/" + pid + "/exe").symLinkTarget().startsWith(m_Root.path()))
                ::kill(id, SIGKILL);
        }
    }

    QTemporaryDir m_Root;
    vxtest::HttpTestServer m_Server;
};

TEST_F(WholeUpdate, BothStepsRunAndTheClientStarts)
{
    ASSERT_TRUE(m_Server.isListening());
    installClient();
    publishImage();
    if (HasFatalFailure())
        return;

    QProcess stepOne;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A test build loads the CAs these name at every start, seconds on a busy machine; the
    // plain http server needs none.
    env.remove("SSL_CERT_FILE");
    env.remove("SSL_CERT_DIR");
    env.insert("TMPDIR", temp());
    env.insert("VX3_CONFIG_DIR", m_Root.path() + "/config");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LANG", "C");
    env.insert("LC_ALL", "C");
    vxtest::passSanitizerSettings(env, m_Root.path());
    stepOne.setProcessEnvironment(env);
    stepOne.start(installedUpdater() + "MacOS/update", QStringList());
    ASSERT_TRUE(stepOne.waitForStarted());

    const QString clientMarker = contents() + "MacOS/client.started";
    // The client's shell creates its marker before it writes to it: wait for the line.
    // Both steps unpack and check the 19 MB updater, minutes on a busy machine.
    const bool started = vxtest::waitUntil([&] { return !readFile(clientMarker).isEmpty(); }, 600000);
    ASSERT_TRUE(started) << qPrintable(logs());
    // Step one lets go of the installation before it checks its heap and exits, which a
    // sanitized build on a busy machine can still be doing while step two has finished.
    EXPECT_TRUE(stepOne.state() == QProcess::NotRunning || stepOne.waitForFinished(60000))
        << "step one ends once it has started step two";
    EXPECT_EQ(stepOne.exitCode(), 0) << stepOne.readAllStandardError().constData();

    EXPECT_EQ(readFile(clientMarker), "v8\n") << "the updated client was started";
    EXPECT_EQ(readFile(contents() + "MacOS/client"), kNewClient);
    EXPECT_EQ(readFile(contents() + "SharedSupport/notes.txt"), "what is new in 8");
    EXPECT_FALSE(QFile::exists(contents() + "Resources/obsolete.txt"));

    // Step one went through the start script and the arguments file; step two cleaned up.
    EXPECT_TRUE(readFile(temp() + "/update.sh").contains("voxtrel_temp_0/SharedSupport/update.app"));
    EXPECT_TRUE(vxtest::waitUntil([&] { return !QFileInfo::exists(temp() + "/voxtrel_temp_0"); }, 5000));
    EXPECT_FALSE(QFile::exists(temp() + "/vx3clientupdateargs"));
    EXPECT_FALSE(QFile::exists(contents() + "SharedSupport/update.ini") && readFile(contents() + "SharedSupport/update.ini").contains("[current]"));
    EXPECT_EQ(m_Server.requestCount(QString("/img/%1/update_macosx/SharedSupport/update.app/Contents/MacOS/update._lzma2_").arg(kVersion)), 1);
    EXPECT_EQ(m_Server.requestCount(QString("/img/%1/client/MacOS/client._lzma2_").arg(kVersion)), 1);

    const QString log = logs();
    EXPECT_TRUE(log.contains("initialize modifying update.ini 0")) << qPrintable(log);
    EXPECT_TRUE(log.contains("initialize modifying update.ini 1"));
    EXPECT_TRUE(log.contains("onStartNewUpdater"));
    EXPECT_TRUE(log.contains("startVx3Client"));
}

} // namespace
