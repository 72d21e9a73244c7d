#include "releasefixture.h"

#include "inidownloadtaskspecification.h"

#include "vxpatch/container/containerreader.h"
#include "vxpatch/container/make/containerwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>

#include <functional>

using namespace releasetest;

namespace {

class PublishTest : public ReleaseTest
{
protected:
    void SetUp() override
    {
        for (int v = 0; v <= 2; ++v)
            writeBundle(bundle(v), demoRelease(v));
        QFile description(path("release.txt"));
        ASSERT_TRUE(description.open(QIODevice::WriteOnly));
        description.write(kDemoDescription);
    }

    QString bundle(int version) const { return path(QStringLiteral("v%1/Client.app").arg(version)); }
    QString out() const { return path("out"); }
    QString releaseDir() const { return out() + QStringLiteral("/2"); }

    ToolRun publish(const QStringList &extra = {})
    {
        return vxrelease(QStringList{"publish", "--demo-key", "--key", demoPrivateKey(), "--from", bundle(0),
                                     "--from", bundle(1), "--description", path("release.txt")}
                         + extra + QStringList{bundle(2), "2", out()});
    }

    // Installs `installed` into a fresh folder, then follows the published client ini.
    void update(const Tree &installed, UpdateLists &lists, Tree &result)
    {
        const QString contents = path("install/Client.app/Contents");
        writeBundle(path("install/Client.app"), installed);
        const QString temp = path("temp");
        QDir(temp).removeRecursively();
        QDir().mkpath(temp);
        ASSERT_TRUE(fetchProductIni(releaseDir(), IniDownloadTaskSpecification::productIniName(1), temp));
        ASSERT_TRUE(buildLists(1, temp, contents, lists));
        QString error;
        ASSERT_TRUE(installRelease(releaseDir(), lists, contents, temp, error)) << error.toStdString();
        result = readTree(contents);
    }
};

QStringList names(const QList<DownloadEntry> &downloads)
{
    QStringList out;
    for (const DownloadEntry &d : downloads)
        out << d.section + QLatin1Char('/') + d.name;
    out.sort();
    return out;
}

struct UpdateCase {
    const char *name;
    int installed;            // -1: a client that has none of the files
    QStringList patched;      // targets delivered as patches
    int wholeFiles;           // downloads that are not patches
};

class PublishUpdateTest : public PublishTest, public ::testing::WithParamInterface<UpdateCase>
{
};

// Every kind of installation ends with exactly the new release: a client of either earlier
// release receives patches for its changed files, one with no files receives everything
// whole, one already current receives nothing.
TEST_P(PublishUpdateTest, InstallationBecomesTheNewRelease)
{
    const UpdateCase &c = GetParam();
    const ToolRun run = publish();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();

    Tree installed = c.installed >= 0 ? demoRelease(c.installed) : Tree();
    if (c.installed < 0)
        installed["Resources/unrelated.txt"] = "kept";
    UpdateLists lists;
    Tree result;
    update(installed, lists, result);

    Tree expected = demoRelease(2);
    if (c.installed < 0)
        expected["Resources/unrelated.txt"] = "kept";
    EXPECT_EQ(result, expected);

    QStringList patched;
    int whole = 0;
    for (const ReplaceEntry &r : lists.replacements) {
        if (!r.patchName.isEmpty())
            patched << r.targetPath();
    }
    for (const DownloadEntry &d : lists.downloads)
        whole += d.name.endsWith(QLatin1String("_patch_")) ? 0 : 1;
    patched.sort();
    EXPECT_EQ(patched, c.patched);
    EXPECT_EQ(whole, c.wholeFiles) << names(lists.downloads).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Clients, PublishUpdateTest,
    ::testing::Values(
        // from 1: client exe, library, updater patched; readme, levels, post.sh, sound whole
        UpdateCase{"FromRelease1", 1,
                   {"Frameworks/libdemo.dylib", "MacOS/vx3client_mac",
                    "SharedSupport/update.app/Contents/MacOS/update"},
                   4},
        UpdateCase{"FromRelease0", 0,
                   {"Frameworks/libdemo.dylib", "MacOS/vx3client_mac",
                    "SharedSupport/update.app/Contents/MacOS/update"},
                   4},
        UpdateCase{"Empty", -1, {}, 10},
        UpdateCase{"Current", 2, {}, 0}),
    [](const ::testing::TestParamInfo<UpdateCase> &info) { return std::string(info.param.name); });

// The lines themselves: gzip where it is smaller, the command program as it is, the paths
// that went away, and the commands with their arguments in the updater's terms.
TEST_F(PublishTest, ClientIniLinesDeletionsAndCommands)
{
    const ToolRun run = publish();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QString temp = path("temp");
    QDir().mkpath(temp);
    ASSERT_TRUE(fetchProductIni(releaseDir(), "vx3_client_macosx.ini", temp));
    QSettings ini(temp + "/vx3_client_macosx.ini", QSettings::IniFormat);
    EXPECT_TRUE(ini.contains("client/Resources/levels.txt.gz"));
    EXPECT_TRUE(ini.contains("client/MacOS/vx3client_mac._lzma2_"));
    EXPECT_EQ(ini.value("client/Resources/post.sh").toString().split("::").size(), 2);
    EXPECT_TRUE(ini.contains("common_client/tool.txt._lzma2_"));
    EXPECT_TRUE(QFileInfo::exists(releaseDir() + "/client/Resources/levels.txt.gz"));
    EXPECT_TRUE(QFileInfo::exists(releaseDir() + "/common_client/tool.txt._lzma2_"));

    UpdateLists lists;
    Tree result;
    update(demoRelease(1), lists, result);
    QStringList deletions;
    for (const DeleteEntry &d : lists.deletions)
        deletions << d.path + (d.recursive ? "/" : "");
    EXPECT_EQ(deletions, (QStringList{"Plugins/", "Resources/old.txt"}));
    ASSERT_EQ(lists.postInstall.size(), 1);
    EXPECT_EQ(lists.postInstall[0].program, "Resources/post.sh");
    EXPECT_EQ(lists.postInstall[0].arguments,
              (QStringList{"mode=upgrade", "dir=" + path("install/Client.app/Contents") + "/"}));
    EXPECT_TRUE(lists.postInstall[0].required);
    ASSERT_EQ(lists.preInstall.size(), 1);
    EXPECT_EQ(lists.preInstall[0].arguments, QStringList{"check"});
    EXPECT_FALSE(lists.preInstall[0].required);
    // The program waits in the temp dir, runnable as it was published.
    EXPECT_EQ(QFile(path("temp/Resources/post.sh")).size(), demoRelease(2)["Resources/post.sh"].size());
}

// Step one sees only the updater product: up-to-date files are copied into the temp dir,
// the changed program is patched, and nothing of the client is listed.
TEST_F(PublishTest, UpdaterIniHoldsOnlyTheUpdaterProduct)
{
    const ToolRun run = publish();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    writeBundle(path("install/Client.app"), demoRelease(1));
    const QString temp = path("temp");
    QDir().mkpath(temp);
    ASSERT_TRUE(fetchProductIni(releaseDir(), "update_macosx.ini", temp));
    UpdateLists lists;
    ASSERT_TRUE(buildLists(0, temp, path("install/Client.app/Contents"), lists));
    ASSERT_EQ(lists.replacements.size(), 1);
    EXPECT_EQ(lists.replacements[0].targetPath(), "SharedSupport/update.app/Contents/MacOS/update");
    EXPECT_FALSE(lists.replacements[0].patchName.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(temp + "/SharedSupport/update.app/Contents/Resources/qt.conf"));
    EXPECT_TRUE(lists.deletions.isEmpty());
    EXPECT_TRUE(lists.postInstall.isEmpty());
}

TEST_F(PublishTest, SummaryNamesWhatEachEarlierClientFetches)
{
    const ToolRun run = publish({"--jobs", "1"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("a client of #1")) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains("a client of #2"));
    EXPECT_TRUE(run.out.contains(QRegularExpression("Resources/readme.txt\\s+8\\s")));
}

struct FailureCase {
    const char *name;
    QStringList args;     // "%D" is the scratch dir; the new bundle, version and out follow
    int exitCode;
    const char *reason;   // expected in stderr
};

class PublishFailureTest : public PublishTest, public ::testing::WithParamInterface<FailureCase>
{
};

// A publish that cannot finish leaves neither the release nor its staging folder behind.
TEST_P(PublishFailureTest, LeavesNothingBehind)
{
    const FailureCase &c = GetParam();
    QFile(path("bad.txt")).open(QIODevice::WriteOnly);
    QFile broken(path("broken.der"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a key");
    broken.close();
    QStringList args{"publish"};
    for (const QString &a : c.args)
        args << QString(a).replace("%D", m_Dir.path());
    args << bundle(2) << "2" << out();
    const ToolRun run = vxrelease(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(releaseDir()));
    EXPECT_TRUE(QDir(out()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Publish, PublishFailureTest,
    ::testing::Values(
        FailureCase{"NoKey", {}, 2, "--key"},
        FailureCase{"KeyCannotSign", {"--key", "%D/broken.der"}, 1, "is not a private key"},
        FailureCase{"MissingKeyFile", {"--key", "%D/none.der"}, 1, "cannot read"},
        FailureCase{"EarlierIsNoBundle", {"--key", VX_SOURCE_DIR "/resources/keys/demo_private.der", "--from", "%D"}, 1, "no Contents"},
        FailureCase{"DescriptionMalformed", {"--key", VX_SOURCE_DIR "/resources/keys/demo_private.der", "--description", "%D/v0/Client.app/Contents/Resources/readme.txt"}, 1, "unknown statement"},
        FailureCase{"UnknownOption", {"--key", "k", "--fast"}, 2, "unknown option"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

TEST_F(PublishTest, DescriptionMustNameWhatTheBundleHas)
{
    struct { const char *text; const char *reason; } cases[] = {
        {"postinstall Resources/missing.sh\n", "command program Resources/missing.sh"},
        {"updater SharedSupport/other.app\n", "updater path SharedSupport/other.app"},
        {"updater Resources\n", "no program at .../MacOS/update"},
        {"postinstall Resources/post.sh a::b\n", "\"::\""},
        {"updater ../outside\n", "relative path"},
        {"postinstall Resources/post.sh a\npostinstall Resources/post.sh b\n", "twice"},
    };
    for (const auto &c : cases) {
        QFile description(path("release.txt"));
        ASSERT_TRUE(description.open(QIODevice::WriteOnly));
        description.write(c.text);
        description.close();
        const ToolRun run = publish();
        EXPECT_EQ(run.exitCode, 1) << c.text;
        EXPECT_TRUE(run.err.contains(c.reason)) << c.text << run.err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(releaseDir()));
    }
}

// Links cannot be installed by the updater: a release goes out without them and says so, and
// only when the earlier installations already have them, for a link no update would make
// leaves those installations without it.
TEST_F(PublishTest, SymbolicLinksAreNamedAndLeftOut)
{
    const QString link = "/Contents/SharedSupport/update.app/Contents/libdemo.dylib";
    ASSERT_TRUE(QFile::link("../../../../Frameworks/libdemo.dylib", bundle(2) + link));
    const ToolRun refused = publish();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.out.contains("the link SharedSupport/update.app/Contents/libdemo.dylib is missing"))
        << refused.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(releaseDir()));

    QDir(out()).removeRecursively();
    for (int v : {0, 1})
        ASSERT_TRUE(QFile::link("../../../../Frameworks/libdemo.dylib", bundle(v) + link));
    const ToolRun run = publish();
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    EXPECT_TRUE(run.err.contains("1 symbolic links are not delivered")) << run.err.toStdString();
    EXPECT_FALSE(run.out.contains("update.app/Contents/libdemo.dylib "));
    UpdateLists lists;
    Tree result;
    update(demoRelease(1), lists, result);
    EXPECT_EQ(result, demoRelease(2));
}

// Every file of a release folder but the signatures, which are salted afresh by each signing.
Tree unsignedFiles(const QString &releaseDir)
{
    Tree files = readTree(releaseDir);
    for (auto it = files.begin(); it != files.end();)
        it = it.key().endsWith(QLatin1String(".sig")) ? files.erase(it) : std::next(it);
    return files;
}

// The forms of a file are packed by separate jobs and meet at the end: in whatever order
// and on however many threads they ran, the release is the same, and each container is the
// one the engine's smallest-form packing makes of the file.
TEST_F(PublishTest, ReleaseIsTheSameWhateverTheNumberOfJobs)
{
    Tree first;
    for (const char *jobs : {"1", "2", "5"}) {
        const QString site = path(QStringLiteral("jobs-%1").arg(jobs));
        const ToolRun run = vxrelease({"publish", "--demo-key", "--key", demoPrivateKey(), "--from", bundle(0),
                                       "--from", bundle(1), "--description", path("release.txt"),
                                       "--jobs", jobs, bundle(2), "2", site});
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        const Tree published = unsignedFiles(site + QStringLiteral("/2"));
        if (first.isEmpty())
            first = published;
        EXPECT_TRUE(published == first) << jobs << " jobs";
    }
    int compared = 0;
    const Tree next = demoRelease(2);
    for (auto it = next.constBegin(); it != next.constEnd(); ++it) {
        const QString delivered = it.key().startsWith(QLatin1String("SharedSupport/"))
            ? QStringLiteral("common_client/") + it.key().mid(14)
            : QStringLiteral("client/") + it.key();
        if (!first.contains(delivered + QStringLiteral("._lzma2_")))
            continue;
        vxpatch::ByteSink smallest;
        ASSERT_TRUE(vxpatch::CompressBuffer(reinterpret_cast<const uint8_t *>(it.value().constData()),
                                            size_t(it.value().size()),
                                            vxpatch::ContainerMode::Smallest, &smallest));
        EXPECT_EQ(first.value(delivered + QStringLiteral("._lzma2_")),
                  QByteArray(reinterpret_cast<const char *>(smallest.Data()), int(smallest.Size())))
            << it.key().toStdString();
        ++compared;
    }
    EXPECT_GE(compared, 4) << "the release delivers its executables as containers";
}

// Every file and folder of a site, with its mode, relative to the site.
QMap<QString, int> modesBelow(const QString &site)
{
    QMap<QString, int> modes{{".", modeOf(site)}};
    QDirIterator it(site, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString entry = it.next();
        modes.insert(QDir(site).relativeFilePath(entry), modeOf(entry));
    }
    return modes;
}

// A web server reads the site as a user of its own: whatever the publisher's umask, every
// file it serves is 0644 and every folder 0755, the reply included, and the check agrees.
TEST_F(PublishTest, ServedModesWhateverTheUmask)
{
    for (const int umask : {077, 000, 027}) {
        const QString site = path(QStringLiteral("site-%1").arg(umask, 3, 8, QLatin1Char('0')));
        const ToolRun run = vxreleaseUnderUmask(umask, {"publish", "--demo-key", "--key", demoPrivateKey(), "--from", bundle(1),
                                                        "--description", path("release.txt"), bundle(2), "2", site});
        ASSERT_EQ(run.exitCode, 0) << umask << run.err.toStdString() << run.out.toStdString();
        const ToolRun reply = vxreleaseUnderUmask(umask, {"versions", site + "/vx3-client-2", "stable=2:3.0.2"});
        ASSERT_EQ(reply.exitCode, 0) << reply.err.toStdString();
        const QMap<QString, int> modes = modesBelow(site);
        for (auto it = modes.constBegin(); it != modes.constEnd(); ++it) {
            const int expected = QFileInfo(site + "/" + it.key()).isDir() ? 0755 : 0644;
            EXPECT_EQ(it.value(), expected) << "umask " << umask << ": " << it.key().toStdString();
        }
        EXPECT_GT(modes.size(), 10);
        const ToolRun check = vxreleaseUnderUmask(umask, {"check", "--demo-key", "--key", demoPublicKey(), "--from", bundle(1),
                                                          "--bundle", bundle(2), site, "2"});
        EXPECT_EQ(check.exitCode, 0) << umask << check.out.toStdString() << check.err.toStdString();
        EXPECT_TRUE(check.out.contains("modes for the web server: OK")) << check.out.toStdString();
    }
}

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString sha512Of(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex());
}

QByteArray container(const QByteArray &data, vxpatch::ContainerMode mode, vxpatch::PatchFormat format)
{
    vxpatch::ByteSink sink;
    EXPECT_TRUE(vxpatch::CompressBuffer(reinterpret_cast<const uint8_t *>(data.constData()), size_t(data.size()),
                                        mode, &sink, format));
    return QByteArray(reinterpret_cast<const char *>(sink.Data()), int(sink.Size()));
}

bool unpacksWithin(const QByteArray &packed, vxpatch::PatchFormat newest, QByteArray &result)
{
    vxpatch::ByteSource source;
    source.Init(reinterpret_cast<const uint8_t *>(packed.constData()), size_t(packed.size()));
    vxpatch::ByteSink sink;
    if (!vxpatch::DecompressBuffer(&source, &sink, newest))
        return false;
    result = QByteArray(reinterpret_cast<const char *>(sink.Data()), int(sink.Size()));
    return true;
}

QByteArray gzipped(const QByteArray &data)
{
    QProcess gzip;
    gzip.start("gzip", {"-9", "-n", "-c"});
    gzip.write(data);
    gzip.closeWriteChannel();
    EXPECT_TRUE(gzip.waitForFinished(60000));
    return gzip.readAllStandardOutput();
}

// What the site's earlier release serves for one of its files, changed before the next
// publish; `file` is the path in the bundle, `other` another file's bytes.
struct EarlierFormCase {
    const char *name;
    const char *file;
    std::function<QByteArray(const QByteArray &file, const QByteArray &served, const QByteArray &other)> served;
    const char *suffix;  // the served form's new suffix; empty: the key stays
    bool lineMended;     // the line lists the served bytes' digest and size
    bool reused;
};

class PublishReuseTest : public PublishTest, public ::testing::WithParamInterface<EarlierFormCase>
{
protected:
    // Version 1 of the site is release 2 of the demo client; version 2 changes its readme.
    void SetUp() override
    {
        PublishTest::SetUp();
        m_Next = demoRelease(2);
        m_Next["Resources/readme.txt"] = "readme 3";
        writeBundle(path("v3/Client.app"), m_Next);
    }

    ToolRun publishVersion(const QString &bundleDir, int version)
    {
        return vxrelease({"publish", "--demo-key", "--key", demoPrivateKey(), "--description", path("release.txt"),
                          bundleDir, QString::number(version), out()});
    }

    // The section and delivered key of `file` in the client ini of `releaseDir`.
    static QString deliveredKey(const QString &releaseDir, const QString &file, const QString &scratch)
    {
        const QString section = file.startsWith("SharedSupport/") ? "common_client" : "client";
        const QString name = file.startsWith("SharedSupport/") ? file.mid(14) : file;
        QDir().mkpath(scratch);
        EXPECT_TRUE(fetchProductIni(releaseDir, "vx3_client_macosx.ini", scratch));
        QSettings ini(scratch + "/vx3_client_macosx.ini", QSettings::IniFormat);
        for (const char *suffix : {"._lzma2_", ".gz"}) {
            if (ini.contains(section + "/" + name + suffix))
                return section + "/" + name + suffix;
        }
        return QString();
    }

    // Serves `planted` for the line `key` of the client ini in `releaseDir`, under the same
    // key or under one with `suffix`; the line is renamed with it, and lists the planted
    // bytes when `mended`.
    void plant(const QString &releaseDir, const QString &key, const QByteArray &planted, const QString &suffix,
               bool mended)
    {
        const QString plantedKey = suffix.isEmpty() ? key : key.left(key.lastIndexOf('.')) + suffix;
        QFile::remove(releaseDir + "/" + key);
        QFile served(releaseDir + "/" + plantedKey);
        ASSERT_TRUE(served.open(QIODevice::WriteOnly));
        served.write(planted);
        served.close();
        if (!mended && plantedKey == key)
            return;
        ASSERT_NO_FATAL_FAILURE(editProductIni(releaseDir, "vx3_client_macosx.ini", path("edit"), [&](QSettings &ini) {
            QStringList fields = ini.value(key).toString().split("::");
            if (mended) {
                fields[0] = sha512Of(planted);
                fields[1] = QString::number(planted.size());
            }
            ini.remove(key);
            ini.setValue(plantedKey, fields.join("::"));
        }));
    }

    Tree m_Next;
};

// A whole file that an earlier release on the site already serves packed is served in that
// form, not packed again, but only when the served bytes are those its line lists, unpack to
// exactly the file, and are in a format the file's updater reads: the updater's own files are
// applied in step one by the updater already installed, which may read format 1 only. Each
// case changes what version 1 serves for one file; the new release must install, and serve
// the planted bytes exactly when they may be reused.
TEST_P(PublishReuseTest, EarlierPackedFormIsServedOnlyWhenItUnpacksToTheFile)
{
    const EarlierFormCase &c = GetParam();
    const ToolRun first = publishVersion(bundle(2), 1);
    ASSERT_EQ(first.exitCode, 0) << first.err.toStdString();
    const QString earlier = out() + "/1";
    const QString key = deliveredKey(earlier, c.file, path("ini1"));
    ASSERT_FALSE(key.isEmpty()) << c.file;
    const QByteArray planted = c.served(m_Next[c.file], readBytes(earlier + "/" + key), m_Next["Frameworks/libdemo.dylib"]);
    ASSERT_NO_FATAL_FAILURE(plant(earlier, key, planted, c.suffix, c.lineMended));

    const ToolRun run = publishVersion(path("v3/Client.app"), 2);
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString() << run.out.toStdString();
    const QString newKey = deliveredKey(releaseDir(), c.file, path("ini2"));
    const QByteArray delivered = readBytes(releaseDir() + "/" + newKey);
    EXPECT_EQ(delivered == planted, c.reused);
    // Every other whole file but the changed readme comes from version 1, whatever was planted.
    const int reused = c.reused ? 8 : 7;
    EXPECT_TRUE(run.out.contains(QStringLiteral("%1 whole files packed, %2 served as an earlier release packed them "
                                                "(%2 from version 1)").arg(9 - reused).arg(reused)))
        << run.out.toStdString();
    QByteArray unpacked;
    const bool updaterFile = QString(c.file).startsWith("SharedSupport/update.app/");
    if (newKey.endsWith("._lzma2_")) {
        EXPECT_TRUE(unpacksWithin(delivered, updaterFile ? vxpatch::PatchFormat::One : vxpatch::kNewestFormat, unpacked));
        EXPECT_EQ(unpacked, m_Next[c.file]);
    }

    for (const int installed : {0, 2}) {
        UpdateLists lists;
        Tree result;
        ASSERT_NO_FATAL_FAILURE(update(demoRelease(installed), lists, result));
        EXPECT_EQ(result, m_Next) << "installed " << installed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PublishReuseTest,
    ::testing::Values(
        // gzip, larger than the container that packing anew makes of a program: served as it is.
        EarlierFormCase{"GzipOfAProgram", "MacOS/vx3client_mac",
                        [](const QByteArray &file, const QByteArray &, const QByteArray &) { return gzipped(file); },
                        ".gz", true, true},
        // Bytes that would do, but are not those the line lists.
        EarlierFormCase{"NotTheListedBytes", "MacOS/vx3client_mac",
                        [](const QByteArray &file, const QByteArray &, const QByteArray &) { return gzipped(file); },
                        ".gz", false, false},
        EarlierFormCase{"DamagedOnTheSite", "MacOS/vx3client_mac",
                        [](const QByteArray &, QByteArray served, const QByteArray &) {
                            served[served.size() / 2] = char(served[served.size() / 2] ^ 0x20);
                            return served;
                        },
                        "", false, false},
        // Its line names the bytes, but they unpack to another file.
        EarlierFormCase{"AnotherFilesContainer", "MacOS/vx3client_mac",
                        [](const QByteArray &, const QByteArray &, const QByteArray &other) {
                            return container(other, vxpatch::ContainerMode::Plain, vxpatch::kNewestFormat);
                        },
                        "", true, false},
        // The updater program in format 2: a client's file could take it, step one cannot.
        EarlierFormCase{"UpdaterFileInFormatTwo", "SharedSupport/update.app/Contents/MacOS/update",
                        [](const QByteArray &file, const QByteArray &, const QByteArray &) {
                            const QByteArray packed = container(file, vxpatch::ContainerMode::ExecutableAware,
                                                                vxpatch::PatchFormat::Two);
                            QByteArray unpacked;
                            EXPECT_FALSE(unpacksWithin(packed, vxpatch::PatchFormat::One, unpacked))
                                << "the planted container is format 2";
                            return packed;
                        },
                        "", true, false}),
    [](const ::testing::TestParamInfo<EarlierFormCase> &info) { return std::string(info.param.name); });

// A published release is never replaced: clients may be fetching from it.
TEST_F(PublishTest, ExistingReleaseIsKept)
{
    QDir().mkpath(releaseDir());
    QFile marker(releaseDir() + "/marker");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    const ToolRun run = publish();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("never replaced"));
    EXPECT_EQ(QDir(releaseDir()).entryList(QDir::Files), QStringList{"marker"});
}

} // namespace
