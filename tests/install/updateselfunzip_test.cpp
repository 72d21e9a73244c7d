// Step one: the new updater bundle assembled in the temp dir from an installed client whose
// updater (in Contents/SharedSupport) is the one running. Nothing outside the temp dir may
// change, whatever happens.
#include "installfixture.h"
#include "support/treesnapshot.h"
#include "updateselfunziptaskspecification.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

namespace {

// These paths are relative both to the installation and to the temp dir the bundle is built in.
const QString kUpdater = "SharedSupport/update.app/Contents/MacOS/update";
const QString kCore = "Frameworks/libvxcore.dylib";
const QString kCocoa = "Plugins/platforms/libqcocoa.dylib";
const QString kInfo = "SharedSupport/update.app/Contents/Info.plist";
const QString kOpener = "SharedSupport/update.app/Contents/MacOS/open";

class SelfUpdateTest : public InstallTest
{
public:
    SelfUpdateTest()
    {
        m_Config.m_UpdateType = 0;
        // Makes the running updater appear to sit inside the installed bundle. The destructor
        // clears it so later tests do not inherit it.
        Configuration::setApplicationDir(installed("SharedSupport/update.app/Contents/MacOS"));
        install(kUpdater, release(1), 0755);
        install(kCocoa, release(1), 0755);
        // Only update_*.qm translations are expected in the temp dir. update_fr is already there
        // and must keep its content, and client_de must not be copied.
        install("SharedSupport/translations/update_de.qm", "de");
        install("SharedSupport/translations/update_fr.qm", "fr");
        install("SharedSupport/translations/client_de.qm", "client");
        // The session file's copy is expected to keep the version and dir but carry type
        // client_macosx.
        install("SharedSupport/update.ini", "[current]\nversion=4711\ndir=" + m_Config.m_TempDir.toUtf8()
                                                + "\nvx3dir=" + m_InstallDir.toUtf8() + "\ntype=update_macosx\n");
        writeFile(temp("SharedSupport/translations/update_fr.qm"), "fr already there");
        // Covers one entry of each kind: packed, gzip, patch and plain. The plain file is
        // downloaded as 0666, and the packed opener lands in MacOS/.
        m_Entries = {
            packedFile(kUpdater, release(2)),
            gzipFile(kCore, "core library"),
            patchFile(kCocoa, release(1), release(2)),
            plainFile(kInfo, "plist", 0666),
            packedFile(kOpener, "opener"),
        };
    }

    ~SelfUpdateTest() override { Configuration::setApplicationDir(QString()); }

    QStringList run(QStringList *errors)
    {
        UpdateSelfUnzipTaskSpecification task(&m_Entries, &m_Config, nullptr, 0.4);
        QSignalSpy errorSpy(&task, &TaskSpecification::error);
        const QStringList messages = runToEnd(&task, 20000);
        m_State = task.m_State;
        // Each spy entry holds one emission's arguments, and the first argument is the error text.
        for (const QList<QVariant> &args : errorSpy)
            *errors << args.at(0).toString();
        return messages;
    }

    QList<ReplaceEntry> m_Entries;
    TaskState m_State = TASK_IDLE;
};

TEST_F(SelfUpdateTest, AssemblesTheNewBundleInTheTempDir)
{
    // Taken before the run, so any change the task makes outside the temp dir shows as a
    // difference.
    const vxtest::TreeSnapshot before = vxtest::snapshotTree(m_InstallDir);
    QStringList errors;
    const QStringList messages = run(&errors);

    ASSERT_EQ(m_State, TASK_FINISHED) << qPrintable(messages.join('\n'));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_TRUE(messages.contains("Patching " + kCocoa));
    EXPECT_EQ(vxtest::treeDifferences(before, vxtest::snapshotTree(m_InstallDir)), "");

    EXPECT_EQ(readFile(temp(kUpdater)), release(2));
    EXPECT_EQ(readFile(temp(kCore)), "core library");
    EXPECT_EQ(readFile(temp(kCocoa)), release(2));
    EXPECT_EQ(readFile(temp(kInfo)), "plist");
    // Programs and libraries are 0755, never more, and so is every new file in MacOS/;
    // others are 0644, whatever mode their download had.
    for (const QString &program : {kUpdater, kCore, kCocoa, kOpener})
        EXPECT_EQ(modeOf(temp(program)), 0755u) << qPrintable(program);
    // The 0666 download is written as 0644.
    EXPECT_EQ(modeOf(temp(kInfo)), 0644u);
    // Packed files leave the bundle; others stay for the engine's cleanup, as does the old
    // version the patch was applied to.
    EXPECT_FALSE(QFile::exists(temp(kUpdater + "._lzma2_")));
    EXPECT_TRUE(QFile::exists(temp(kCore + ".gz")));
    EXPECT_EQ(readFile(temp(kCocoa + "_old")), release(1));

    // The bundle's Frameworks and Plugins links point to the temp dir's top-level folders, where
    // the new libraries were put.
    EXPECT_EQ(QFileInfo(temp("SharedSupport/update.app/Contents/Frameworks")).symLinkTarget(),
              temp("Frameworks"));
    EXPECT_EQ(QFileInfo(temp("SharedSupport/update.app/Contents/Plugins")).symLinkTarget(),
              temp("Plugins"));

    QSettings session(temp("SharedSupport/update.ini"), QSettings::IniFormat);
    EXPECT_EQ(session.value("current/type").toString(), "client_macosx");
    EXPECT_EQ(session.value("current/version").toInt(), 4711);
    EXPECT_EQ(session.value("current/dir").toString(), m_Config.m_TempDir);

    EXPECT_EQ(readFile(temp("SharedSupport/translations/update_de.qm")), "de");
    EXPECT_EQ(readFile(temp("SharedSupport/translations/update_fr.qm")), "fr already there");
    EXPECT_FALSE(QFile::exists(temp("SharedSupport/translations/client_de.qm")));
}

TEST_F(SelfUpdateTest, UnwritableSessionFileEndsTheTaskFailed)
{
    // A folder at the file's path makes the write fail.
    QDir().mkpath(temp("SharedSupport/update.ini"));  // a folder cannot be written as a file
    QStringList errors;
    const QStringList messages = run(&errors);

    EXPECT_EQ(m_State, TASK_FAILED);
    EXPECT_EQ(errors, QStringList{"Failed to write temp update.ini. The updater does not seem "
                                  "to have the required write permissions."});
    // The session file is handled before the translations, so the failure stops the run before any
    // translation is copied.
    EXPECT_FALSE(QFile::exists(temp("SharedSupport/translations/update_de.qm")));
}

TEST_F(SelfUpdateTest, FailedPatchFailsTheTaskAfterTheBundleIsFinished)
{
    // The installed library is now release 3, but the patch expects release 1, so applying it
    // fails.
    install(kCocoa, release(3), 0755);
    const vxtest::TreeSnapshot before = vxtest::snapshotTree(m_InstallDir);
    QStringList errors;
    const QStringList messages = run(&errors);

    EXPECT_EQ(m_State, TASK_FAILED);
    EXPECT_TRUE(messages.contains(
        QString("Could not patch '%1' to '%2'").arg(temp(kCocoa + "_old"), temp(kCocoa))));
    // The patched target is missing while update.ini exists, which shows the rest of the bundle
    // was finished before the failure was reported.
    EXPECT_FALSE(QFile::exists(temp(kCocoa)));
    EXPECT_TRUE(QFile::exists(temp("SharedSupport/update.ini")));
    EXPECT_EQ(vxtest::treeDifferences(before, vxtest::snapshotTree(m_InstallDir)), "");
}

} // namespace
