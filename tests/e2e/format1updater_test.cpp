// An installation whose updater reads patch format 1 only, as every updater released before
// format 2 does, updated through a release the current tools published: step one, which that
// updater applies, must come in format 1 and install the new updater; step two, applied by
// the new updater, comes in format 2. The old updater is the real program built to read
// format 1 only (VX_UPDATER_READS_FORMAT_1_ONLY's unit, cmake/PatchFormat.cmake).
#include "e2efixture.h"

#include "support/treesnapshot.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>

using namespace e2etest;

namespace {

const QString kBundleName = QStringLiteral("Voxtrel 3 Client.app");

class FormatOneUpdaterTest : public UpdateTest
{
protected:
    QString work(const QString &name) const { return m_Dir.path() + QStringLiteral("/format/") + name; }
    QString oldBundle() const { return work(QStringLiteral("v1/") + kBundleName); }
    QString newSite() const { return work(QStringLiteral("site")); }

    static QString run(const QString &program, const QStringList &args)
    {
        QProcess process;
        process.start(program, args);
        EXPECT_TRUE(process.waitForFinished(300000));
        EXPECT_EQ(process.exitCode(), 0) << program.toStdString() << " " << args.join(' ').toStdString()
                                         << "\n" << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // Version 1 with the updater that reads format 1 only, stripped as a release ships it.
    void makeOldBundle()
    {
        QDir().mkpath(work("v1"));
        run("cp", {"-a", bundle(1), work("v1/")});
        const QString program = oldBundle() + "/Contents/SharedSupport/update.app/Contents/MacOS/update";
        QFile::remove(program);
        run("strip", {"--strip-debug", "-o", program, QStringLiteral(FORMAT1_UPDATER_PATH)});
        QFile::setPermissions(program, QFileDevice::Permissions(0x7777));
    }

    // The format `vxpatch info` names for each patch and container below `folder`.
    QMap<QString, QString> deliveredFormats(const QString &folder) const
    {
        QMap<QString, QString> formats;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith("_patch_") && !path.endsWith("._lzma2_"))
                continue;
            const QString info = run(VXPATCH_PATH, {"info", path});
            formats[QDir(folder).relativeFilePath(path)] = info.section(',', 1, 1).trimmed();
        }
        return formats;
    }
};

TEST_F(FormatOneUpdaterTest, StepOneInstallsTheNewUpdaterAndStepTwoAppliesFormatTwo)
{
    ASSERT_TRUE(QFileInfo(QStringLiteral(FORMAT1_UPDATER_PATH)).isExecutable());
    ASSERT_NO_FATAL_FAILURE(makeOldBundle());
    QFile description(work("release.txt"));
    ASSERT_TRUE(description.open(QIODevice::WriteOnly));
    description.write("updater SharedSupport/update.app\n"
                      "postinstall Resources/finish-install dir=__VX3_DIR__\n");
    description.close();
    const QString key = QStringLiteral(VX_SOURCE_DIR "/resources/keys/demo_private.der");
    run(VXRELEASE_PATH, {"publish", "--demo-key", "--key", key, "--description", work("release.txt"), "--from",
                         oldBundle(), bundle(2), "2", newSite()});
    run(VXRELEASE_PATH, {"versions", newSite() + "/vx3-client-2", "stable=2:3.0.2", "alpha=2:3.0.2"});

    // The updater's own files come in format 1, the client's patches in format 2.
    const QMap<QString, QString> formats = deliveredFormats(newSite() + "/2");
    int clientPatches = 0;
    for (auto it = formats.begin(); it != formats.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        if (it.key().contains("update.app/") || it.key().endsWith(".ini._lzma2_"))
            EXPECT_EQ(it.value(), "format 1");
        if (it.key().startsWith("client/") && it.key().endsWith("_patch_")) {
            EXPECT_EQ(it.value(), "format 2");
            ++clientPatches;
        }
    }
    EXPECT_GT(clientPatches, 0);

    ASSERT_NO_FATAL_FAILURE(serve(newSite()));
    ASSERT_NO_FATAL_FAILURE(installVersion1());
    // installVersion1 copies the suite's version 1; this test's has the older updater.
    QDir(installed()).removeRecursively();
    run("cp", {"-a", oldBundle(), m_Dir.path() + "/install/"});
    ASSERT_NO_FATAL_FAILURE(startUpdater());
    ASSERT_NO_FATAL_FAILURE(waitForClientStart());
    EXPECT_EQ(vxtest::treeDifferences(snapshot(bundle(2)), snapshot(installed())), "")
        << programReport().toStdString();
    EXPECT_TRUE(runLogs().contains("ApplyEnsemblePatch status = 1")) << runLogs().toStdString();
}

} // namespace
