// The release check against releases published by the real tool: a good release passes from
// every earlier installation, and each way a release can be broken after (or while) it is
// made is caught and named. The damage is done the way a release engineer's mistake would
// do it, including re-signing an ini that was edited by hand, so only the check stands
// between the fault and the users.
#include "releasefixture.h"

#include "UpdateMessage.pb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QSettings>
#include <QTcpServer>

#include <functional>

#include <sys/stat.h>

using namespace releasetest;

namespace {

const QString kClientIni = QStringLiteral("vx3_client_macosx.ini");
const QString kUpdaterIni = QStringLiteral("update_macosx.ini");

ToolRun vxpatch(const QStringList &args)
{
    return runTool(QStringLiteral(VXPATCH_PATH), args);
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Releases 0, 1 and 2 of the demo client on one site as versions 1, 2 and 3, each published
// from the bundles of the ones before, and a version reply that sends every channel to 3.
class CheckTest : public ReleaseTest
{
    friend struct Damages;

protected:
    void SetUp() override
    {
        for (int v = 0; v <= 2; ++v)
            writeBundle(bundle(v), demoRelease(v));
        writeFile(path("release.txt"), kDemoDescription);
        ASSERT_NO_FATAL_FAILURE(publish(0, {}));
        ASSERT_NO_FATAL_FAILURE(publish(1, {"--from", bundle(0)}));
        ASSERT_NO_FATAL_FAILURE(publish(2, {"--from", bundle(0), "--from", bundle(1)}));
        const ToolRun reply = vxrelease({"versions", site() + "/vx3-client-2", "stable=3:3.0.3"});
        ASSERT_EQ(reply.exitCode, 0) << reply.err.toStdString();
    }

    QString bundle(int version) const { return path(QStringLiteral("v%1/Client.app").arg(version)); }
    QString site() const { return path("site"); }
    QString release() const { return site() + QStringLiteral("/3"); }

    // Publishes release `index` as version `index` + 1.
    void publish(int index, const QStringList &from, const QString &out = QString())
    {
        const QStringList description =
            index == 2 ? QStringList{"--description", path("release.txt")} : QStringList();
        const ToolRun run = vxrelease(QStringList{"publish", "--demo-key", "--key", demoPrivateKey()} + from
                                      + description
                                      + QStringList{bundle(index), QString::number(index + 1),
                                                    out.isEmpty() ? site() : out});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    }

    ToolRun check(const QStringList &extra = {})
    {
        return vxrelease(QStringList{"check", "--demo-key", "--key", demoPublicKey(), "--bundle", bundle(2),
                                     "--from", bundle(0), "--from", bundle(1)}
                         + extra + QStringList{site(), "3"});
    }

    // The one delivered file of `pathInSection` whatever its packed form.
    QString delivered(const QString &pathInSection) const
    {
        const QFileInfo base(release() + QLatin1Char('/') + pathInSection);
        const QStringList found = base.dir().entryList({base.fileName() + ".*"}, QDir::Files);
        for (const QString &name : found) {
            if (!name.endsWith("_patch_"))
                return base.dir().filePath(name);
        }
        return QString();
    }

    void editIni(const QString &name, const std::function<void(QSettings &)> &edit)
    {
        editProductIni(release(), name, path("edit"), edit);
    }

    // Puts `bytes` in place of the patch that turns release 1's client program into 2's, and
    // gives its line their digest and size.
    void replaceClientPatch(const QByteArray &bytes)
    {
        const QString base = sha512(demoRelease(1)["MacOS/vx3client_mac"]);
        const QString key = "MacOS/vx3client_mac." + base.left(16) + "_patch_";
        const QString file = release() + "/client/" + key;
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        writeFile(file, bytes);
        editIni(kClientIni, [&](QSettings &ini) {
            QStringList fields = ini.value("client/" + key).toString().split("::");
            fields[0] = sha512(bytes);
            fields[1] = QString::number(bytes.size());
            ini.setValue("client/" + key, fields.join("::"));
        });
    }

    static QString sha512(const QByteArray &data)
    {
        return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex());
    }
};

TEST_F(CheckTest, GoodReleasePassesFromEveryEarlierInstallation)
{
    const ToolRun withBundle = check();
    EXPECT_EQ(withBundle.exitCode, 0) << withBundle.out.toStdString() << withBundle.err.toStdString();
    for (const char *part : {"product inis and the files they name: OK", "modes for the web server: OK",
                             "version reply: OK (stable=3)", "a fresh installation (every file whole): OK",
                             "keys: OK", "v0/Client.app: OK"})
        EXPECT_TRUE(withBundle.out.contains(part)) << part << "\n" << withBundle.out.toStdString();
    EXPECT_FALSE(withBundle.out.contains("FAILED")) << withBundle.out.toStdString();
    EXPECT_TRUE(withBundle.out.contains("v1/Client.app: OK (step one: 1 patched, 0 whole; "
                                        "step two: 3 patched, 4 whole, 2 deleted)"))
        << withBundle.out.toStdString();

    // From the site alone: the reference is the release's own whole files, the earlier
    // installations are the earlier releases rebuilt.
    const ToolRun fromSite = vxrelease({"check", "--demo-key", "--key", demoPublicKey(), "--from-site", "1",
                                        "--from-site", "2", site(), "3"});
    EXPECT_EQ(fromSite.exitCode, 0) << fromSite.out.toStdString() << fromSite.err.toStdString();
    EXPECT_TRUE(fromSite.out.contains("against its own whole files"));
    EXPECT_TRUE(fromSite.out.contains("from version 1 of the site: OK"));
    EXPECT_TRUE(fromSite.out.contains("from version 2 of the site: OK"));
}

struct DamageCase {
    const char *name;
    std::function<void(class CheckTest &)> damage;
    const char *report;   // expected in the check's report
};

class DamagedReleaseTest : public CheckTest, public ::testing::WithParamInterface<DamageCase>
{
};

struct Damages {
    static void patchMakesAnotherFile(CheckTest &t)
    {
        // A real patch from release 1's program, to release 0's.
        const QString oldFile = t.bundle(1) + "/Contents/MacOS/vx3client_mac";
        const QString otherFile = t.bundle(0) + "/Contents/MacOS/vx3client_mac";
        ASSERT_EQ(vxpatch({"make", oldFile, otherFile, t.path("wrong.patch")}).exitCode, 0);
        t.replaceClientPatch(readFile(t.path("wrong.patch")));
    }
    static void patchEngineRefuses(CheckTest &t) { t.replaceClientPatch("not a patch at all"); }
    // Step one is applied by the installed updater, which may read format 1 only.
    static void updaterPatchInFormatTwo(CheckTest &t)
    {
        const QString program = "SharedSupport/update.app/Contents/MacOS/update";
        const QString base = CheckTest::sha512(demoRelease(1)[program]);
        const QString key = "update.app/Contents/MacOS/update." + base.left(16) + "_patch_";
        const QString file = t.release() + "/common_client/" + key;
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        ASSERT_EQ(vxpatch({"make", "--format", "2", t.bundle(1) + "/Contents/" + program,
                           t.bundle(2) + "/Contents/" + program, file})
                      .exitCode,
                  0);
        const QByteArray bytes = readFile(file);
        for (const QString &ini : {kUpdaterIni, kClientIni}) {
            t.editIni(ini, [&](QSettings &settings) {
                QStringList fields = settings.value("common_client/" + key).toString().split("::");
                fields[0] = CheckTest::sha512(bytes);
                fields[1] = QString::number(bytes.size());
                settings.setValue("common_client/" + key, fields.join("::"));
            });
        }
    }
    static void wholeFileMissing(CheckTest &t)
    {
        ASSERT_TRUE(QFile::remove(t.delivered("client/Resources/readme.txt")));
    }
    // Every earlier installation takes a patch for the program, so only an installation that
    // needs the whole file meets its container: one of another file, its line mended to it.
    static void wholeContainerOfAnotherFile(CheckTest &t)
    {
        const QString file = t.delivered("client/MacOS/vx3client_mac");
        ASSERT_TRUE(file.endsWith("._lzma2_")) << file.toStdString();
        ASSERT_EQ(vxpatch({"pack", t.bundle(0) + "/Contents/MacOS/vx3client_mac", file}).exitCode, 0);
        const QByteArray bytes = readFile(file);
        t.editIni(kClientIni, [&](QSettings &ini) {
            const QString key = "client/MacOS/vx3client_mac._lzma2_";
            QStringList fields = ini.value(key).toString().split("::");
            fields[0] = CheckTest::sha512(bytes);
            fields[1] = QString::number(bytes.size());
            ini.setValue(key, fields.join("::"));
        });
    }
    static void patchMissing(CheckTest &t)
    {
        const QString base = CheckTest::sha512(demoRelease(0)["Frameworks/libdemo.dylib"]);
        ASSERT_TRUE(QFile::remove(t.release() + "/client/Frameworks/libdemo.dylib." + base.left(16) + "_patch_"));
    }
    static void fileGrew(CheckTest &t)
    {
        const QString file = t.delivered("client/Resources/levels.txt");
        writeFile(file, readFile(file) + "\n");
    }
    static void byteFlipped(CheckTest &t)
    {
        const QString file = t.delivered("client/MacOS/vx3client_mac");
        QByteArray bytes = readFile(file);
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
        writeFile(file, bytes);
    }
    static void signatureBroken(CheckTest &t)
    {
        const QString file = t.release() + "/" + kClientIni + ".sig";
        QByteArray bytes = readFile(file);
        bytes[10] = char(bytes[10] ^ 1);
        writeFile(file, bytes);
    }
    static void updaterIniSignedWithAnotherKey(CheckTest &t)
    {
        ASSERT_EQ(vxrelease({"keygen", t.path("other-key")}).exitCode, 0);
        const QString plain = t.path("update_macosx.ini");
        ASSERT_EQ(vxpatch({"unpack", t.release() + "/" + kUpdaterIni + "._lzma2_", plain}).exitCode, 0);
        ASSERT_EQ(vxrelease({"sign", "--key", t.path("other-key/private.der"), plain}).exitCode, 0);
        QFile::remove(t.release() + "/" + kUpdaterIni + ".sig");
        ASSERT_TRUE(QFile::copy(plain + ".sig", t.release() + "/" + kUpdaterIni + ".sig"));
    }
    static void deletesAKeptFile(CheckTest &t)
    {
        t.editIni(kClientIni, [](QSettings &ini) { ini.setValue("delete/Resources/readme.txt", 0); });
    }
    static void modeTheUpdaterCannotGive(CheckTest &t)
    {
        ASSERT_TRUE(QFile::setPermissions(t.bundle(2) + "/Contents/Resources/post.sh",
                                          QFile::permissions(t.bundle(2) + "/Contents/Resources/post.sh")
                                              | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                              | QFileDevice::ExeOther));
    }
    // Step two runs the updater that step one assembled, with the modes step one gave it.
    static void updaterFileTheUpdaterMakesPlain(CheckTest &t)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(t.bundle(2) + "/Contents/SharedSupport/update.app/Contents/Resources/qt.conf")
                              .constData(),
                          0755),
                  0);
    }
    // Uploads keep the modes they are given; a web server reads as a user of its own.
    static void fileOnlyItsOwnerReads(CheckTest &t)
    {
        ASSERT_TRUE(QFile::setPermissions(t.delivered("client/Resources/readme.txt"),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    static void fileAnyoneMayChange(CheckTest &t)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(t.release() + "/" + kUpdaterIni + ".sig").constData(), 0666), 0);
    }
    static void folderOthersCannotEnter(CheckTest &t)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(t.release() + "/common_client").constData(), 0700), 0);
    }
    static void replyOnlyItsOwnerReads(CheckTest &t)
    {
        ASSERT_EQ(::chmod(QFile::encodeName(t.site() + "/vx3-client-2").constData(), 0600), 0);
    }
    // Written by hand or by an older tool: versions itself refuses the name.
    static void replyNamesAMisspeltChannel(CheckTest &t)
    {
        voxtrel::update::Versions reply;
        reply.set_licenseagreementid(1);
        voxtrel::update::Channel *channel = reply.add_channels();
        channel->set_name("stabel");
        channel->set_version_number(3);
        channel->set_version_string("3.0.3");
        writeFile(t.site() + "/vx3-client-2", QByteArray::fromStdString(reply.SerializeAsString()));
    }
    static void replyNamesAnAbsentVersion(CheckTest &t)
    {
        ASSERT_EQ(vxrelease({"versions", t.site() + "/vx3-client-2", "stable=3:3.0.3", "beta=4:3.1"}).exitCode, 0);
    }
};

// Each damage fails the check with exit code 1 and a report that names what is wrong.
TEST_P(DamagedReleaseTest, CheckNamesTheFault)
{
    ASSERT_NO_FATAL_FAILURE(GetParam().damage(*this));
    const ToolRun run = check();
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains(QString::fromUtf8(GetParam().report)))
        << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("FAILED")) << run.out.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Releases, DamagedReleaseTest,
    ::testing::Values(
        DamageCase{"PatchMakesAnotherFile", Damages::patchMakesAnotherFile,
                   "v1/Client.app: FAILED\n    step two: the patch client/MacOS/vx3client_mac."},
        DamageCase{"PatchEngineRefuses", Damages::patchEngineRefuses,
                   "does not apply to the installed MacOS/vx3client_mac"},
        DamageCase{"UpdaterPatchInFormatTwo", Damages::updaterPatchInFormatTwo,
                   "_patch_ is in patch format 2, which the updater that applies this step does "
                   "not read"},
        DamageCase{"WholeFileMissing", Damages::wholeFileMissing, "client/Resources/readme.txt"},
        DamageCase{"PatchMissing", Damages::patchMissing, "_patch_ is missing"},
        DamageCase{"WholeContainerOfAnotherFile", Damages::wholeContainerOfAnotherFile,
                   "a fresh installation (every file whole): FAILED\n    step two: client/MacOS/vx3client_mac._lzma2_ "
                   "does not unpack to the MacOS/vx3client_mac its line gives"},
        DamageCase{"FileSizeDiffers", Damages::fileGrew, "its line says"},
        DamageCase{"DigestDiffers", Damages::byteFlipped,
                   "client/MacOS/vx3client_mac._lzma2_ does not have the SHA-512 its line gives"},
        DamageCase{"BadSignature", Damages::signatureBroken,
                   "the signature of vx3_client_macosx.ini does not verify"},
        DamageCase{"UpdaterIniSignedWithAnotherKey", Damages::updaterIniSignedWithAnotherKey,
                   "the signature of update_macosx.ini does not verify"},
        DamageCase{"DeletionRemovesAKeptFile", Damages::deletesAKeptFile,
                   "step two: Resources/readme.txt is missing"},
        DamageCase{"ModeDiffers", Damages::modeTheUpdaterCannotGive,
                   "Resources/post.sh has mode 0644, the reference 0755"},
        DamageCase{"UpdaterFileTheUpdaterMakesPlain", Damages::updaterFileTheUpdaterMakesPlain,
                   "step one: the new updater's SharedSupport/update.app/Contents/Resources/qt.conf has mode 0644, "
                   "the reference 0755"},
        DamageCase{"FileOnlyItsOwnerReads", Damages::fileOnlyItsOwnerReads,
                   "3/client/Resources/readme.txt._lzma2_ has mode 0600: the web server's user cannot read it"},
        DamageCase{"FileAnyoneMayChange", Damages::fileAnyoneMayChange,
                   "3/update_macosx.ini.sig has mode 0666: anyone may change it"},
        DamageCase{"FolderOthersCannotEnter", Damages::folderOthersCannotEnter,
                   "3/common_client has mode 0700: the web server's user cannot enter it"},
        DamageCase{"ReplyOnlyItsOwnerReads", Damages::replyOnlyItsOwnerReads,
                   "vx3-client-2 has mode 0600: the web server's user cannot read it"},
        DamageCase{"ReplyNamesAMisspeltChannel", Damages::replyNamesAMisspeltChannel,
                   "the version reply names the channel \"stabel\", which no updater asks for; "
                   "the channels are stable, beta, alpha"},
        DamageCase{"ReplyNamesAnAbsentVersion", Damages::replyNamesAnAbsentVersion,
                   "sends beta to version 4, which is not on the site"}),
    [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

// The patch that makes another file is caught by its result, not by its own digest.
TEST_F(CheckTest, PatchThatMakesAnotherFileIsNamedByWhatItFailsToReproduce)
{
    ASSERT_NO_FATAL_FAILURE(Damages::patchMakesAnotherFile(*this));
    const ToolRun run = check();
    EXPECT_TRUE(run.out.contains("does not reproduce MacOS/vx3client_mac")) << run.out.toStdString();
    // The installation of release 0 gets another patch and still passes.
    EXPECT_TRUE(run.out.contains("v0/Client.app: OK")) << run.out.toStdString();
}

// Every file that is not as its line says is named on a line of its own, not only the first:
// a folder lost in an upload costs one round of mending.
TEST_F(CheckTest, EveryFileOfALostFolderIsNamed)
{
    const QString folder = release() + "/client/Resources";
    QStringList lost;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        lost << "client/" + QDir(release() + "/client").relativeFilePath(it.next());
    ASSERT_GE(lost.size(), 4);
    ASSERT_TRUE(QDir(folder).removeRecursively());

    const ToolRun run = check();
    EXPECT_EQ(run.exitCode, 1);
    for (const QString &file : lost)
        EXPECT_TRUE(run.out.contains("\n    " + file + " is missing\n")) << file.toStdString() << "\n"
                                                                        << run.out.toStdString();
}

// The ini of an earlier version uploaded in place of this one's verifies, and the files it
// names lie here under the same names: the ini is at fault, not the first file that changed.
TEST_F(CheckTest, IniOfAnotherVersionIsNamedAsSuch)
{
    for (const QString &suffix : {QString("._lzma2_"), QString(".sig")}) {
        QFile::remove(release() + "/" + kClientIni + suffix);
        ASSERT_TRUE(QFile::copy(site() + "/2/" + kClientIni + suffix, release() + "/" + kClientIni + suffix));
    }
    const ToolRun run = check();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("product inis and the files they name: FAILED\n    vx3_client_macosx.ini is the "
                                 "one of version 2, not of version 3"))
        << run.out.toStdString();
    EXPECT_FALSE(run.out.contains("its line says")) << run.out.toStdString();
}

// A bundle whose file the updater cannot install as it is stays unpublished; the staged
// release is kept where the report says.
TEST_F(CheckTest, PublishRefusesAReleaseThatFailsItsCheck)
{
    const QString script = bundle(2) + "/Contents/Resources/post.sh";
    ASSERT_TRUE(QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner
                                                  | QFileDevice::ExeGroup | QFileDevice::ExeOther));
    const QString out = path("site-b");
    const ToolRun run = vxrelease({"publish", "--demo-key", "--key", demoPrivateKey(), "--description",
                                   path("release.txt"), "--from", bundle(1), bundle(2), "3", out});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("Resources/post.sh has mode 0644, the reference 0755")) << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("fails its check and is not published")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out + "/3"));
    const QStringList staged = QDir(out).entryList({".3.publishing-*"}, QDir::Dirs | QDir::Hidden);
    ASSERT_EQ(staged.size(), 1);
    EXPECT_TRUE(run.err.contains(staged.first())) << run.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(out + "/" + staged.first() + "/" + kClientIni + "._lzma2_"));
}

// A site whose reply sends a misspelt channel to a release is no site to add a release to:
// the publish fails its check and places nothing.
TEST_F(CheckTest, PublishRefusesASiteWhoseReplyNamesAMisspeltChannel)
{
    ASSERT_NO_FATAL_FAILURE(Damages::replyNamesAMisspeltChannel(*this));
    Tree next = demoRelease(2);
    next["Resources/readme.txt"] = "readme 4";
    writeBundle(path("v4/Client.app"), next);
    const ToolRun run = vxrelease({"publish", "--demo-key", "--key", demoPrivateKey(), "--description", path("release.txt"),
                                   "--from", bundle(2), path("v4/Client.app"), "4", site()});
    EXPECT_EQ(run.exitCode, 1) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("the channel \"stabel\", which no updater asks for")) << run.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(site() + "/4"));
}

// Rebuilt from the site, the earlier releases give exactly the patches their bundles give.
TEST_F(CheckTest, PatchesFromTheSiteAreThePatchesFromTheBundles)
{
    const QString fromSite = path("site-copy");
    ASSERT_TRUE(QDir().mkpath(fromSite));
    for (const char *version : {"1", "2"})
        ASSERT_EQ(runTool("cp", {"-a", site() + "/" + version, fromSite + "/"}).exitCode, 0);
    ASSERT_NO_FATAL_FAILURE(publish(2, {"--from-site", "1", "--from-site", "2"}, fromSite));

    QStringList compared;
    QDirIterator it(release(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString relative = QDir(release()).relativeFilePath(file);
        // Signatures differ by their random salt; the inis they sign are compared packed.
        if (relative.endsWith(".sig"))
            continue;
        EXPECT_EQ(readFile(file), readFile(fromSite + "/3/" + relative)) << relative.toStdString();
        compared << relative;
    }
    EXPECT_FALSE(compared.filter("_patch_").isEmpty()) << compared.join(' ').toStdString();
    QDirIterator other(fromSite + "/3", QDir::Files, QDirIterator::Subdirectories);
    int files = 0;
    while (other.hasNext()) {
        other.next();
        ++files;
    }
    EXPECT_EQ(files, compared.size() + 2);
}

// An earlier release rebuilt from the site has only what the updater gave it: a file new to
// it gets the updater's mode, and no link reaches it. A bundle that wants otherwise is refused
// by publish, and a release that carries it fails the check, both from the site alone.
TEST_F(CheckTest, FromSiteHoldsTheBundleToTheModesAndLinksTheUpdaterGives)
{
    const struct {
        const char *name;
        std::function<void(const QString &contents)> change;
        QString report;
    } cases[] = {
        {"new program-like script",
         [](const QString &contents) {
             writeFile(contents + "/Resources/tool.sh", "#!/bin/sh\n");
             ASSERT_EQ(::chmod(QFile::encodeName(contents + "/Resources/tool.sh").constData(), 0755), 0);
         },
         "Resources/tool.sh has mode 0644, the reference 0755"},
        {"link", [](const QString &contents) { ASSERT_TRUE(QFile::link("readme.txt", contents + "/Resources/latest.txt")); },
         "the link Resources/latest.txt is missing"},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString next = path(QStringLiteral("v4-%1/Client.app").arg(index++));
        Tree tree = demoRelease(2);
        tree["Resources/readme.txt"] = "readme 4";
        writeBundle(next, tree);
        ASSERT_NO_FATAL_FAILURE(c.change(next + "/Contents"));

        const ToolRun refused = vxrelease({"publish", "--demo-key", "--key", demoPrivateKey(), "--description",
                                           path("release.txt"), "--from-site", "3", next, "4", site()});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_TRUE(refused.out.contains("from version 3 of the site: FAILED")) << refused.out.toStdString();
        EXPECT_TRUE(refused.out.contains(c.report)) << refused.out.toStdString();
        ASSERT_FALSE(QFileInfo::exists(site() + "/4"));

        // The staged release put in place by hand, as an upload that skipped the refusal.
        const QStringList staged = QDir(site()).entryList({".4.publishing-*"}, QDir::Dirs | QDir::Hidden);
        ASSERT_EQ(staged.size(), 1);
        ASSERT_TRUE(QDir(site()).rename(staged.first(), "4"));
        const ToolRun failed = vxrelease({"check", "--demo-key", "--key", demoPublicKey(), "--bundle", next,
                                          "--from-site", "3", site(), "4"});
        EXPECT_EQ(failed.exitCode, 1);
        EXPECT_TRUE(failed.out.contains("from version 3 of the site: FAILED")) << failed.out.toStdString();
        EXPECT_TRUE(failed.out.contains(c.report)) << failed.out.toStdString();
        ASSERT_TRUE(QDir(site() + "/4").removeRecursively());
    }
}

// A release made from the site alone carries on what the releases before it deleted, so an
// installation that skips a release ends as the new one too, without the files it dropped.
TEST_F(CheckTest, ReleaseFromTheSiteDeletesWhatEarlierReleasesDeleted)
{
    Tree next = demoRelease(2);
    next["Resources/readme.txt"] = "readme 4";
    writeBundle(path("v4/Client.app"), next);
    const ToolRun publish = vxrelease({"publish", "--demo-key", "--key", demoPrivateKey(), "--description",
                                       path("release.txt"), "--from-site", "3", path("v4/Client.app"),
                                       "4", site()});
    ASSERT_EQ(publish.exitCode, 0) << publish.out.toStdString() << publish.err.toStdString();
    const ToolRun run = vxrelease({"check", "--demo-key", "--key", demoPublicKey(), "--bundle", path("v4/Client.app"),
                                   "--from", bundle(1), "--from", bundle(0), site(), "4"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("v1/Client.app: OK")) << run.out.toStdString();
}

// Mistakes on the command line cost nothing and say what is wrong; a version or an earlier
// release that is not there is a failure, not a pass.
TEST_F(CheckTest, BadRequestsAreRefusedWithTheirReason)
{
    const struct {
        QStringList args;
        int exitCode;
        const char *reason;
    } cases[] = {
        {{"check", site(), "3"}, 2, "--key"},
        {{"check", "--demo-key", "--key", demoPublicKey(), site()}, 2, "SITE VERSION"},
        {{"check", "--demo-key", "--key", demoPublicKey(), "--from-site", "two", site(), "3"}, 2, "version number"},
        {{"check", "--demo-key", "--key", demoPublicKey(), site(), "9"}, 1, "version 9 is not on the site"},
        {{"check", "--demo-key", "--key", demoPublicKey(), "--from-site", "7", site(), "3"}, 1, "version 7 is not on the site"},
        {{"check", "--key", path("none.der"), site(), "3"}, 1, "cannot read"},
        {{"check", "--demo-key", "--key", demoPublicKey(), "--from-site", "1", "http://127.0.0.1:9/updater-images/client/", "3"},
         2, "--from-site needs a site folder, not a URL"},
        {{"check", "--demo-key", "--key", demoPublicKey(), "--versions-url", "http://127.0.0.1:9/vx3-client-2", site(), "3"},
         2, "--versions-url goes with a URL"},
    };
    for (const auto &c : cases) {
        const ToolRun run = vxrelease(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args.join(' ').toStdString();
        EXPECT_TRUE(run.err.contains(c.reason)) << c.args.join(' ').toStdString() << run.err.toStdString();
    }
    const ToolRun run = check({"--from", path("v9/Client.app")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("v9/Client.app: FAILED\n    cannot read")) << run.out.toStdString();
}

// A served site that does not answer is named file by file with the network's words, and
// its reply too, where the updater would meet them.
TEST_F(ReleaseTest, ServedCheckNamesAServerThatDoesNotAnswer)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString host = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
    probe.close();
    const ToolRun run = vxrelease({"check", "--demo-key", "--key", demoPublicKey(), host + "/updater-images/client/", "3"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("check of version 3 as served at " + host + "/updater-images/client/"))
        << run.out.toStdString();
    for (const char *file : {"update_macosx.ini._lzma2_", "update_macosx.ini.sig", "vx3_client_macosx.ini._lzma2_",
                             "vx3_client_macosx.ini.sig"})
        EXPECT_TRUE(run.out.contains(QString("\n    ") + file + ": Connection refused\n")) << file << "\n"
                                                                                      << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("the version reply " + host + "/vx3-client-2: Connection refused"))
        << run.out.toStdString();
}

// History is read only from releases that verify: one signed with an unknown key is refused.
TEST_F(CheckTest, PublishFromSiteRefusesAReleaseThatDoesNotVerify)
{
    ASSERT_NO_FATAL_FAILURE(Damages::signatureBroken(*this));
    const ToolRun run = vxrelease({"publish", "--demo-key", "--key", demoPrivateKey(), "--from-site", "3",
                                   bundle(2), "4", site()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("the signature of vx3_client_macosx.ini does not verify")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(site() + "/4"));
}

} // namespace
