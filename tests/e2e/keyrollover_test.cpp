// Moving users to a new release key with the real programs, from the 1024-bit demo key to a
// 3072-bit one (keygen's default size): version 1 carries an updater built with the old key;
// version 2 signs the updater's ini with that key and the client's
// ini with the new one, and its updater (the same program built with the new key) installs
// it; version 3 is signed with the new key only and is installed by that new updater. An
// updater that still holds the old key refuses a release signed with the new key alone,
// which is why the release in between is needed, and why publish refuses to make one for it.
#include "e2efixture.h"

#include "support/treesnapshot.h"

#include <QDir>
#include <QFile>
#include <QProcess>

using namespace e2etest;

namespace {

const QString kBundleName = QStringLiteral("Voxtrel 3 Client.app");
const QString kOldKey = QStringLiteral(VX_SOURCE_DIR "/resources/keys/demo_private.der");
const QString kNewKey = QStringLiteral(VX_SOURCE_DIR "/resources/keys/next_private.der");

class KeyRolloverTest : public UpdateTest
{
protected:
    void SetUp() override
    {
        UpdateTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(QFileInfo(QStringLiteral(NEXTKEY_UPDATER_PATH)).isExecutable());
        ASSERT_NO_FATAL_FAILURE(makeBundle(2, bundle(2), QStringLiteral(NEXTKEY_UPDATER_PATH)));
        ASSERT_NO_FATAL_FAILURE(makeBundle(3, newBundle(2), QString()));
        QFile description(work("release.txt"));
        ASSERT_TRUE(description.open(QIODevice::WriteOnly));
        description.write("updater SharedSupport/update.app\n"
                          "postinstall Resources/finish-install dir=__VX3_DIR__\n");
    }

    QString work(const QString &name) const { return m_Dir.path() + QStringLiteral("/rollover/") + name; }
    QString newBundle(int version) const { return work(QStringLiteral("v%1/").arg(version) + kBundleName); }
    QString newSite() const { return work(QStringLiteral("site")); }

    static void run(const QString &program, const QStringList &args)
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        ASSERT_TRUE(process.waitForFinished(300000));
        ASSERT_EQ(process.exitCode(), 0) << program.toStdString() << " " << args.join(' ').toStdString()
                                         << "\n" << process.readAll().toStdString();
    }

    // Version `version` from `from`: with the updater program `updater` (stripped, as a
    // release ships it) or, when empty, the same updater with a release stamp.
    void makeBundle(int version, const QString &from, const QString &updater)
    {
        const QString target = newBundle(version);
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_NO_FATAL_FAILURE(run("cp", {"-a", from, QFileInfo(target).path() + "/"}));
        const QString program = target + "/Contents/SharedSupport/update.app/Contents/MacOS/update";
        if (!updater.isEmpty()) {
            QFile::remove(program);
            ASSERT_NO_FATAL_FAILURE(run("strip", {"--strip-debug", "-o", program, updater}));
        } else {
            QFile file(program);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(QStringLiteral("voxtrel-demo-release-%1\n").arg(version).toUtf8());
        }
        QFile::setPermissions(program, QFileDevice::Permissions(0x7777));
        QFile strings(target + "/Contents/Resources/strings.txt");
        ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
        strings.write(QStringLiteral("Voxtrel demo client %1\n").arg(version).toUtf8());
    }

    void publish(const QStringList &options, const QString &bundleDir, int version)
    {
        ASSERT_NO_FATAL_FAILURE(run(VXRELEASE_PATH, QStringList{"publish", "--description", work("release.txt")}
                                                        + options
                                                        + QStringList{bundleDir, QString::number(version), newSite()}));
        const QString channel = QStringLiteral("%1:3.0.%1").arg(version);
        ASSERT_NO_FATAL_FAILURE(run(VXRELEASE_PATH, {"versions", newSite() + "/vx3-client-2",
                                                     "stable=" + channel, "alpha=" + channel}));
    }

    void updateTo(int version)
    {
        QFile::remove(m_Dir.path() + "/client-started");
        ASSERT_NO_FATAL_FAILURE(startUpdater());
        ASSERT_NO_FATAL_FAILURE(waitForClientStart());
        EXPECT_EQ(vxtest::treeDifferences(snapshot(newBundle(version)), snapshot(installed())), "")
            << programReport().toStdString();
    }
};

TEST_F(KeyRolloverTest, OneReleaseSignedWithBothKeysMovesUsersToTheNewKey)
{
    ASSERT_NO_FATAL_FAILURE(publish({"--demo-key", "--updater-key", kOldKey, "--key", kNewKey, "--from", bundle(1)},
                                    newBundle(2), 2));
    ASSERT_NO_FATAL_FAILURE(serve(newSite()));
    ASSERT_NO_FATAL_FAILURE(installVersion1());
    ASSERT_NO_FATAL_FAILURE(updateTo(2));

    // The next release needs nothing of the old key, and its history comes from the site.
    ASSERT_NO_FATAL_FAILURE(publish({"--key", kNewKey, "--from-site", "2"}, newBundle(3), 3));
    ASSERT_NO_FATAL_FAILURE(updateTo(3));
}

// Publish reads the key out of the updater programs themselves: a release signed with the new
// key alone, for installations whose updater holds the old one, is refused and names both.
// Published without those installations, nothing holds it back, and their real updater
// refuses it.
TEST_F(KeyRolloverTest, UpdaterWithTheOldKeyRefusesAReleaseSignedWithTheNewKeyOnly)
{
    QString refusal;
    EXPECT_FALSE(runProgram(VXRELEASE_PATH, {"publish", "--key", kNewKey, "--from", bundle(1), newBundle(2), "2",
                                             newSite()}, refusal));
    EXPECT_TRUE(refusal.contains("update_macosx.ini is signed with key ")
                && refusal.contains(" (3072 bits), but the updater of " + bundle(1) + " holds the demo key "))
        << refusal.toStdString();
    EXPECT_FALSE(QFileInfo::exists(newSite() + "/2"));

    ASSERT_NO_FATAL_FAILURE(publish({"--key", kNewKey}, newBundle(2), 2));
    ASSERT_NO_FATAL_FAILURE(serve(newSite()));
    ASSERT_NO_FATAL_FAILURE(installVersion1());
    const vxtest::TreeSnapshot before = snapshot(installed());
    ASSERT_NO_FATAL_FAILURE(startUpdater());
    ASSERT_TRUE(waitFor([this] { return runLogs().contains("Failed to verify product ini"); }, 120000))
        << programReport().toStdString();
    endPrograms();
    expectInstallationUntouched(before);
}

} // namespace
