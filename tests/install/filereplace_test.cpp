// Installing an update's files into a real installed tree: every way of producing a file,
// the permissions the installed files end with, and the undo that must leave the tree byte
// for byte, mode for mode, as it was when anything fails.
#include "filedeletelisttaskspecification.h"
#include "filereplacelisttaskspecification.h"
#include "filereplacetaskspecification.h"
#include "installedmode.h"
#include "installfixture.h"
#include "support/treesnapshot.h"

#include <QDir>
#include <QFile>

#include <functional>

namespace {

using vxtest::snapshotTree;
using vxtest::treeDifferences;
using vxtest::Times;

const QByteArray kReadmeOld = "installed readme\n";
const QByteArray kReadmeNew = "readme of the new release\n";
const QByteArray kCodecNew = QByteArray(30000, 'c') + "codec 2";
const QByteArray kAudioNew = QByteArray(20000, 'a') + "audio plug-in";
const QByteArray kToolNew = QByteArray(10000, 't') + "tool";

class ReplaceListTest : public InstallTest
{
public:
    // The installed client before the update, with permissions that differ per file (one
    // that anybody may write) and a leftover of an earlier session's set-aside original that
    // must survive.
    void installClient()
    {
        install("MacOS/vx3client_mac", release(1), 0777);
        install("Resources/shared.txt", "shared 1", 0666);
        install("Resources/readme.txt", kReadmeOld, 0600);
        install("Frameworks/libcodec.1.dylib", "codec 1", 0755);
        install("Resources/keep.txt", "not part of the update", 0644);
        install("Resources/readme.txt.vxaside-4711", "someone else's", 0644);
    }

    // One file of every kind; the new plug-in needs two nested folders that do not exist. New
    // files in MacOS/ are programs, whatever their names, delivered as they are or packed.
    QList<ReplaceEntry> everyKind()
    {
        return {
            patchFile("MacOS/vx3client_mac", release(1), release(2)),
            plainFile("Resources/readme.txt", kReadmeNew, 0644),
            gzipFile("Frameworks/libcodec.1.dylib", kCodecNew),
            packedFile("PlugIns/audio/output/libaudio.dylib", kAudioNew),
            plainFile("MacOS/helper.sh", "#!/bin/sh\n", 0666),
            plainFile("Resources/shared.txt", "shared 2", 0666),
            packedFile("MacOS/tool", kToolNew),
        };
    }

    QStringList runList(QList<ReplaceEntry> *entries)
    {
        FileReplaceListTaskSpecification task(entries, &m_Config, nullptr, 0.4);
        const QStringList messages = runToEnd(&task);
        m_State = task.m_State;
        m_RecordsLeft = task.m_Rollback.size();
        return messages;
    }

    TaskState m_State = TASK_IDLE;
    int m_RecordsLeft = -1;
};

TEST_F(ReplaceListTest, EveryKindOfFileInstallsAndOnlyTheNewVersionRemains)
{
    installClient();
    QList<ReplaceEntry> entries = everyKind();
    const QStringList messages = runList(&entries);
    ASSERT_EQ(m_State, TASK_FINISHED) << qPrintable(messages.join('\n'));
    EXPECT_EQ(m_RecordsLeft, 0);
    EXPECT_FALSE(messages.contains("rolling back file updates"));

    // The tree that must result, written out by hand. A program or library gets 0755, never
    // more; any other replaced file keeps the mode of the file it replaced, except that others
    // lose the right to write it; a new one is 0644 whatever mode its download had.
    QTemporaryDir expected;
    const QString e = expected.path() + "/Client.app/Contents/";
    writeFile(e + "MacOS/vx3client_mac", release(2), 0755);
    writeFile(e + "Resources/readme.txt", kReadmeNew, 0600);
    writeFile(e + "Resources/shared.txt", "shared 2", 0664);
    writeFile(e + "Frameworks/libcodec.1.dylib", kCodecNew, 0755);
    writeFile(e + "PlugIns/audio/output/libaudio.dylib", kAudioNew, 0755);
    writeFile(e + "MacOS/helper.sh", "#!/bin/sh\n", 0755);
    writeFile(e + "MacOS/tool", kToolNew, 0755);
    writeFile(e + "Resources/keep.txt", "not part of the update", 0644);
    writeFile(e + "Resources/readme.txt.vxaside-4711", "someone else's", 0644);
    EXPECT_EQ(treeDifferences(snapshotTree(expected.path() + "/Client.app", Times::Ignore),
                              snapshotTree(m_Root.path() + "/Client.app", Times::Ignore)),
              "");
}

// One way an update can go wrong, made after the client is installed and the update's files
// delivered. Returns the message that must name the fault, and the file by the name users
// know: the destination, never the name it is staged under.
struct Fault {
    const char *name;
    std::function<QString(ReplaceListTest &t, QList<ReplaceEntry> &entries)> spoil;
};

void PrintTo(const Fault &fault, std::ostream *os)
{
    *os << fault.name;
}

void flipByteAt(const QString &path, int offset)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes[offset] = char(bytes[offset] ^ 0x5a);
    file.seek(0);
    file.write(bytes);
}

class ReplaceFaultTest : public ReplaceListTest, public ::testing::WithParamInterface<Fault>
{
};

TEST_P(ReplaceFaultTest, FailedUpdateLeavesTheInstalledTreeAsItWas)
{
    installClient();
    QList<ReplaceEntry> entries = everyKind();
    const QString expectedMessage = GetParam().spoil(*this, entries);
    if (m_Immutable && !m_Immutable->active())
        GTEST_SKIP() << "chattr +i is not available: nothing else keeps root from renaming";
    const vxtest::TreeSnapshot before = snapshotTree(m_Root.path() + "/Client.app");

    const QStringList messages = runList(&entries);

    EXPECT_EQ(m_State, TASK_FAILED);
    EXPECT_TRUE(messages.contains(expectedMessage)) << qPrintable(messages.join('\n'));
    EXPECT_TRUE(messages.contains("rolling back file updates"));
    EXPECT_EQ(m_RecordsLeft, 0);
    EXPECT_EQ(treeDifferences(before, snapshotTree(m_Root.path() + "/Client.app")), "");
}

const Fault kFaults[] = {
    {"LastFileFailsItsDigest",
     [](ReplaceListTest &t, QList<ReplaceEntry> &entries) {
         entries.last().hash = InstallTest::sha512("something else");
         return "Signature check failed for " + t.installed(entries.last().targetName);
     }},
    {"ReplacedFileFailsItsDigest",
     [](ReplaceListTest &t, QList<ReplaceEntry> &entries) {
         entries[2].hash = InstallTest::sha512("something else");
         return "Signature check failed for " + t.installed(entries[2].targetName);
     }},
    {"PatchForADifferentInstalledVersion",
     [](ReplaceListTest &t, QList<ReplaceEntry> &) {
         t.install("MacOS/vx3client_mac", InstallTest::release(3), 0700);
         return QString("Could not patch '%1' to '%2'")
             .arg(t.installed("MacOS/vx3client_mac"), t.installed("MacOS/vx3client_mac"));
     }},
    {"TruncatedContainer",
     [](ReplaceListTest &t, QList<ReplaceEntry> &entries) {
         const QString packed = t.temp(entries[3].name);
         QFile::resize(packed, QFileInfo(packed).size() / 2);
         return QString("Could not unpack '%1' to '%2'")
             .arg(packed, t.installed(entries[3].targetName));
     }},
    {"CorruptedContainer",
     [](ReplaceListTest &t, QList<ReplaceEntry> &entries) {
         const QString packed = t.temp(entries[3].name);
         flipByteAt(packed, int(QFileInfo(packed).size() / 2));
         return QString("Could not unpack '%1' to '%2'")
             .arg(packed, t.installed(entries[3].targetName));
     }},
    {"DamagedGzipMember",
     [](ReplaceListTest &t, QList<ReplaceEntry> &entries) {
         const QString gz = t.temp(entries[2].name);
         flipByteAt(gz, int(QFileInfo(gz).size() / 2));
         return QString("Could not unzip '%1' to '%2'").arg(gz, t.installed(entries[2].targetName));
     }},
    {"DeliveredFileMissing",
     [](ReplaceListTest &t, QList<ReplaceEntry> &entries) {
         QFile::remove(t.temp(entries[1].name));
         return QString("Could not copy '%1' to '%2'")
             .arg(t.temp(entries[1].name), t.installed(entries[1].name));
     }},
    {"DestinationFolderCannotBeMade",
     [](ReplaceListTest &t, QList<ReplaceEntry> &entries) {
         // A file stands where a folder of the new release would go.
         entries << t.plainFile("Resources/keep.txt/inner/file", "x");
         return "unable to create dir " + t.installed("Resources/keep.txt/inner");
     }},
    {"InstalledFileCannotBeMovedAside",
     [](ReplaceListTest &t, QList<ReplaceEntry> &) {
         const QString readme = t.installed("Resources/readme.txt");
         t.m_Immutable = std::make_unique<ImmutablePath>(readme);
         return QString("Could not replace '%1'").arg(readme);
     }},
};

INSTANTIATE_TEST_SUITE_P(Faults, ReplaceFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault> &info) { return info.param.name; });

// The user's abort reaches the list while its first files are being produced: the files
// that completed are undone with the rest.
TEST_F(ReplaceListTest, CancelledUpdateLeavesTheInstalledTreeAsItWas)
{
    installClient();
    QList<ReplaceEntry> entries = everyKind();
    const vxtest::TreeSnapshot before = snapshotTree(m_Root.path() + "/Client.app");
    FileReplaceListTaskSpecification task(&entries, &m_Config, nullptr, 0.4);
    QObject::connect(&task, &TaskSpecification::message, [&task](const QString &m) {
        if (m.startsWith("add/replace Resources/readme.txt"))
            task.cancel();
    });
    const QStringList messages = runToEnd(&task);

    EXPECT_EQ(task.m_State, TASK_CANCELED);
    EXPECT_TRUE(messages.contains("rolling back file updates"));
    EXPECT_EQ(treeDifferences(before, snapshotTree(m_Root.path() + "/Client.app")), "");
}

// Every mode a file can end with, by its target path and the mode of the file it replaces
// (-1: none), as both steps of an update and the release check give it.
TEST(InstalledMode, ProgramsByNameSuffixOrPlaceAndNothingWritableByOthers)
{
    const struct {
        const char *targetPath;
        int replaced;
        unsigned mode;
    } cases[] = {
        {"MacOS/vx3client_mac", 0777, 0755},
        {"SharedSupport/update.app/Contents/MacOS/update", -1, 0755},
        {"SharedSupport/QtWebEngineProcess.app/Contents/MacOS/QtWebEngineProcess", 0700, 0755},
        {"Frameworks/libQt5Core", -1, 0755},
        {"Frameworks/libopus.dylib", 0644, 0755},
        {"Frameworks/libopus.0.dylib", -1, 0755},
        // Anything in a bundle's MacOS folder is a program, at any depth and of any name.
        {"MacOS/helper.sh", -1, 0755},
        {"MacOS/scripts/run", 0644, 0755},
        {"SharedSupport/update.app/Contents/MacOS/open", -1, 0755},
        // Neither a name on the list nor a library nor in MacOS/.
        {"Resources/update.txt", -1, 0644},
        {"Resources/Update", 0600, 0600},
        {"Resources/MacOS", -1, 0644},
        {"MacOSX/tool", -1, 0644},
        {"Resources/dylib", -1, 0644},
        {"Resources/.dylib", -1, 0644},
        {"Resources/shared.txt", 0666, 0664},
        {"Resources/setuid", 04755, 0755},
    };
    QTemporaryDir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.targetPath);
        EXPECT_EQ(InstalledMode::modeFor(c.targetPath, c.replaced), c.mode);
        const QString file = dir.path() + "/new", replaced = dir.path() + "/installed";
        InstallTest::writeFile(file, "x", 0666);
        QFile::remove(replaced);
        if (c.replaced >= 0)
            InstallTest::writeFile(replaced, "x", unsigned(c.replaced));
        EXPECT_TRUE(InstalledMode::give(file, c.targetPath, replaced));
        EXPECT_EQ(InstallTest::modeOf(file), c.mode);
    }
    EXPECT_FALSE(InstalledMode::give(dir.path() + "/absent", "MacOS/update", QString()));
}

class DeleteListTest : public InstallTest
{
};

TEST_F(DeleteListTest, RemovesObsoletePathsAndNothingOutsideTheInstallation)
{
    install("Resources/old.txt", "obsolete");
    install("PlugIns/legacy/libold.dylib", "obsolete");
    install("PlugIns/legacy/sub/data", "obsolete");
    install("Resources/Empty/.keep", "");
    QFile::remove(installed("Resources/Empty/.keep"));
    install("Resources/kept.txt", "stays");
    writeFile(m_Root.path() + "/outside.txt", "not the client's");
    QList<DeleteEntry> deletions = {
        {"Resources/old.txt", false},
        {"PlugIns/legacy", true},
        {"Resources/Empty", false},
        {"Resources/never-installed", false},
        {"../../outside.txt", false},
        {m_Root.path() + "/outside.txt", false},
        {".", true},
    };
    FileDeleteListTaskSpecification task(&deletions, &m_Config, nullptr, 0.05);
    const QStringList messages = runToEnd(&task);

    EXPECT_EQ(task.m_State, TASK_FINISHED);
    EXPECT_TRUE(messages.contains("Starting deleting files"));
    EXPECT_TRUE(messages.contains("Recursively deleted directory '" + installed("PlugIns/legacy") + "'"));
    EXPECT_TRUE(messages.contains("Not deleting '../../outside.txt': it lies outside the installation"));
    QTemporaryDir expected;
    writeFile(expected.path() + "/Client.app/Contents/Resources/kept.txt", "stays");
    QDir().mkpath(expected.path() + "/Client.app/Contents/PlugIns");
    writeFile(expected.path() + "/outside.txt", "not the client's");
    QDir().mkpath(expected.path() + "/voxtrel_temp_0");
    EXPECT_EQ(treeDifferences(snapshotTree(expected.path(), Times::Ignore),
                              snapshotTree(m_Root.path(), Times::Ignore)),
              "");
}

} // namespace
