// The keys users' updaters hold against the keys a release is signed with. An installed
// updater checks update_macosx.ini with its own key and the new updater checks the client's
// ini with its own, so publish reads the key out of every updater program it meets and
// refuses, before it places anything, a release that an updater would refuse; the check fails
// such a release on the site with the same words. The README's rollover procedure, from the
// 1024-bit demo key to a 3072-bit key, passes both.
#include "releasefixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace releasetest;

namespace {

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// As the tool names a key: the start of the SHA-256 of its DER form.
QString fingerprint(const QString &publicKey)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(readFile(publicKey), QCryptographicHash::Sha256).toHex().left(16));
}

QString nextKeyName()
{
    return "key " + fingerprint(nextPublicKey()) + " (3072 bits)";
}

// Version 1 of the client with an updater that holds the demo key, published on the site;
// version 2 and 3 with an updater that holds the next key, and version 2 once more with the
// demo key's updater, as a bundle built before the new key was.
class KeysTest : public ReleaseTest
{
protected:
    void SetUp() override
    {
        writeBundle(bundle("v1-demo"), demoRelease(1));
        writeBundle(bundle("v2-demo"), demoRelease(2));
        writeBundle(bundle("v2-next"), demoRelease(2, nextPublicKey()));
        Tree third = demoRelease(2, nextPublicKey());
        third["Resources/readme.txt"] = "readme 3";
        writeBundle(bundle("v3-next"), third);
        ASSERT_NO_FATAL_FAILURE(published({"--demo-key", "--key", demoPrivateKey(), bundle("v1-demo"), "1", site()}));
    }

    QString bundle(const QString &name) const { return path(name + "/Client.app"); }
    QString site() const { return path("site"); }

    // Publishes and gives the release every channel.
    void published(const QStringList &args)
    {
        const ToolRun run = vxrelease(QStringList{"publish"} + args);
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
        const QString version = args[args.size() - 2];
        const ToolRun reply = vxrelease({"versions", site() + "/vx3-client-2", "stable=" + version + ":3.0." + version});
        ASSERT_EQ(reply.exitCode, 0) << reply.err.toStdString();
    }

    // The README's rollover: the updater's ini signed with the key installed updaters hold,
    // the client's with the new one, which the new updater in the bundle holds.
    void publishRollover()
    {
        published({"--demo-key", "--updater-key", demoPrivateKey(), "--key", nextPrivateKey(),
                   "--from-site", "1", bundle("v2-next"), "2", site()});
    }

    // Signs the client ini of `version` again with `privateKey`, by hand, as a release
    // engineer mending a release might.
    void resignClientIni(int version, const QString &privateKey)
    {
        const QString release = site() + "/" + QString::number(version);
        const QString plain = path("vx3_client_macosx.ini");
        const ToolRun unpacked = runTool(VXPATCH_PATH, {"unpack", release + "/vx3_client_macosx.ini._lzma2_", plain});
        ASSERT_EQ(unpacked.exitCode, 0) << unpacked.err.toStdString();
        ASSERT_EQ(vxrelease({"sign", "--key", privateKey, plain}).exitCode, 0);
        QFile::remove(release + "/vx3_client_macosx.ini.sig");
        ASSERT_TRUE(QFile::copy(plain + ".sig", release + "/vx3_client_macosx.ini.sig"));
    }
};

// Moving the users of the demo key to a 3072-bit key as the README says passes publish and
// check at every step, and the check names the key that signed each ini.
TEST_F(KeysTest, RolloverProcedurePasses)
{
    ASSERT_NO_FATAL_FAILURE(publishRollover());
    const ToolRun two = vxrelease({"check", "--demo-key", "--updater-key", demoPublicKey(), "--key", nextPublicKey(),
                                   "--bundle", bundle("v2-next"), "--from-site", "1", site(), "2"});
    EXPECT_EQ(two.exitCode, 0) << two.out.toStdString() << two.err.toStdString();
    EXPECT_TRUE(two.out.contains("keys: OK (update_macosx.ini signed with the demo key " + fingerprint(demoPublicKey())
                                 + " (1024 bits); vx3_client_macosx.ini signed with " + nextKeyName() + ")"))
        << two.out.toStdString();

    // Later releases need nothing of the old key, and no word on the demo key.
    ASSERT_NO_FATAL_FAILURE(published({"--key", nextPrivateKey(), "--from-site", "2", bundle("v3-next"), "3", site()}));
    const ToolRun three = vxrelease({"check", "--key", nextPublicKey(), "--bundle", bundle("v3-next"),
                                     "--from-site", "2", site(), "3"});
    EXPECT_EQ(three.exitCode, 0) << three.out.toStdString() << three.err.toStdString();
}

struct KeyMistake {
    const char *name;
    std::function<void(KeysTest &)> before;  // what is on the site before the mistake
    QStringList publish;                     // "%S" is the site, "%B(name)" a bundle
    QString refusal;                         // in publish's stderr
    std::function<void(KeysTest &)> onSite;  // the release that carries the mistake, made by hand
    QStringList check;
    QString failure;                         // in the check's report
};

class KeyMistakeTest : public KeysTest, public ::testing::WithParamInterface<KeyMistake>
{
protected:
    friend struct Mistakes;
    QStringList expanded(const QStringList &args) const
    {
        QStringList out;
        for (QString arg : args) {
            if (arg.startsWith("%B("))
                arg = bundle(arg.mid(3, arg.size() - 4));
            out << arg.replace("%S", site());
        }
        return out;
    }
};

struct Mistakes {
    static void nothing(KeysTest &) {}
    static void rollover(KeysTest &t) { ASSERT_NO_FATAL_FAILURE(static_cast<KeyMistakeTest &>(t).publishRollover()); }
    // A release made right with the demo key, whose client ini is then signed with the new key.
    static void clientIniSignedWithTheNewKey(KeysTest &t)
    {
        auto &test = static_cast<KeyMistakeTest &>(t);
        ASSERT_NO_FATAL_FAILURE(test.published({"--demo-key", "--key", demoPrivateKey(), "--from-site", "1",
                                                test.bundle("v2-demo"), "2", test.site()}));
        ASSERT_NO_FATAL_FAILURE(test.resignClientIni(2, nextPrivateKey()));
    }
    static void releaseSignedWithTheNewKeyAlone(KeysTest &t)
    {
        auto &test = static_cast<KeyMistakeTest &>(t);
        ASSERT_NO_FATAL_FAILURE(test.published({"--key", nextPrivateKey(), "--from-site", "2",
                                                test.bundle("v3-next"), "3", test.site()}));
    }
};

const QString kNewUpdaterHoldsTheDemoKey =
    "the new bundle's updater (SharedSupport/update.app/Contents/MacOS/update) holds the demo key";

// Each mistake is refused by publish, which leaves nothing on the site, and a release that
// carries it fails the check; both say which updater holds which key and what to do.
TEST_P(KeyMistakeTest, PublishRefusesAndCheckFails)
{
    const KeyMistake &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.before(*this));
    const QStringList before = QDir(site()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    const ToolRun refused = vxrelease(QStringList{"publish"} + expanded(c.publish));
    EXPECT_EQ(refused.exitCode, 1) << refused.out.toStdString();
    EXPECT_TRUE(refused.err.contains(c.refusal)) << refused.err.toStdString();
    EXPECT_EQ(QDir(site()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);

    ASSERT_NO_FATAL_FAILURE(c.onSite(*this));
    const ToolRun failed = vxrelease(QStringList{"check"} + expanded(c.check));
    EXPECT_EQ(failed.exitCode, 1) << failed.out.toStdString() << failed.err.toStdString();
    EXPECT_TRUE(failed.out.contains(c.failure)) << failed.out.toStdString() << failed.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyMistakeTest,
    ::testing::Values(
        // A new key from the first release on, with the updater the build made by default.
        KeyMistake{"NewKeyWithTheUpdaterOfTheDemoKey", Mistakes::nothing,
                   {"--key", nextPrivateKey(), "%B(v2-demo)", "2", "%S"},
                   "vx3_client_macosx.ini is signed with " + nextKeyName() + ", but " + kNewUpdaterHoldsTheDemoKey,
                   Mistakes::clientIniSignedWithTheNewKey,
                   {"--demo-key", "--key", nextPublicKey(), "--updater-key", demoPublicKey(), "%S", "2"},
                   "a fresh installation (every file whole): FAILED\n    step two: vx3_client_macosx.ini is signed with "
                       + nextKeyName()
                       + ", but the new updater (SharedSupport/update.app/Contents/MacOS/update) holds the demo key"},
        // A rollover whose bundle still carries the updater of the old key.
        KeyMistake{"RolloverWithoutTheNewUpdater", Mistakes::nothing,
                   {"--demo-key", "--updater-key", demoPrivateKey(), "--key", nextPrivateKey(), "--from-site", "1",
                    "%B(v2-demo)", "2", "%S"},
                   "vx3_client_macosx.ini is signed with " + nextKeyName() + ", but " + kNewUpdaterHoldsTheDemoKey,
                   Mistakes::clientIniSignedWithTheNewKey,
                   {"--demo-key", "--key", nextPublicKey(), "--updater-key", demoPublicKey(), "--bundle", "%B(v2-demo)",
                    "--from", "%B(v1-demo)", "%S", "2"},
                   "v1-demo/Client.app: FAILED\n    step two: vx3_client_macosx.ini is signed with " + nextKeyName()
                       + ", but the new updater (SharedSupport/update.app/Contents/MacOS/update) holds the demo key"},
        // After the rollover, a release signed with the new key alone, patched against a
        // release from before it.
        KeyMistake{"NewKeyAloneAgainstAReleaseBeforeTheRollover", Mistakes::rollover,
                   {"--key", nextPrivateKey(), "--site-key", demoPublicKey(), "--from-site", "1", "--from-site", "2",
                    "%B(v3-next)", "3", "%S"},
                   "update_macosx.ini is signed with " + nextKeyName()
                       + ", but the updater of version 1 of the site holds the demo key",
                   Mistakes::releaseSignedWithTheNewKeyAlone,
                   {"--demo-key", "--key", nextPublicKey(), "--site-key", demoPublicKey(), "--from-site", "1",
                    "--from-site", "2", "%S", "3"},
                   "from version 1 of the site: FAILED\n    step one: update_macosx.ini is signed with " + nextKeyName()
                       + ", but the updater of version 1 of the site holds the demo key"}),
    [](const ::testing::TestParamInfo<KeyMistake> &info) { return std::string(info.param.name); });

// The demo key's private half is public: publishing with it, or to an updater that holds it,
// is refused unless it is said to be meant, and so is a check of such a release.
TEST_F(KeysTest, DemoKeyOnlyWhenMeant)
{
    const ToolRun refused = vxrelease({"publish", "--key", demoPrivateKey(), "--from-site", "1", bundle("v2-demo"), "2", site()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("the key of --key is the demo key, whose private half is published with the "
                                     "source")) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains("--demo-key")) << refused.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(site() + "/2"));

    const ToolRun check = vxrelease({"check", "--key", demoPublicKey(), site(), "1"});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_TRUE(check.out.contains("keys: FAILED\n    the key update_macosx.ini is signed with is the demo key"))
        << check.out.toStdString();
    const ToolRun meant = vxrelease({"check", "--demo-key", "--key", demoPublicKey(), site(), "1"});
    EXPECT_EQ(meant.exitCode, 0) << meant.out.toStdString() << meant.err.toStdString();
}

// An updater whose key cannot be found is named, not guessed at.
TEST_F(KeysTest, UpdaterWithoutAKeyIsNamed)
{
    Tree keyless = demoRelease(2);
    keyless["SharedSupport/update.app/Contents/MacOS/update"] = fixture("elf_arm");
    writeBundle(bundle("keyless"), keyless);
    const ToolRun run = vxrelease({"publish", "--demo-key", "--key", demoPrivateKey(), "--from-site", "1",
                                   bundle("keyless"), "2", site()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("SharedSupport/update.app/Contents/MacOS/update' holds no public key"))
        << run.err.toStdString();
}

} // namespace
