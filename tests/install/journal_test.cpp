// The install journal: an install cut short at any point (by a crash, a kill, a power cut)
// is undone at the next start, from nothing but the journal and the tree it finds.
#include "filereplacelisttaskspecification.h"
#include "installfixture.h"
#include "installjournal.h"
#include "support/eventloop.h"
#include "support/treesnapshot.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QUrl>

#include <functional>

#include <cstdio>

#include <unistd.h>

namespace {

using vxtest::snapshotTree;
using vxtest::treeDifferences;

class JournalTest : public InstallTest
{
public:
    JournalTest()
    {
        install("MacOS/vx3client_mac", "original program", 0750);
        install("Resources/readme.txt", "original readme", 0600);
        m_Program = installed("MacOS/vx3client_mac");
        m_Aside = m_Program + ".vxaside-4711";
        m_Staging = m_Program + ".vxnew-4711";
        m_Before = snapshotTree(m_InstallDir);
    }

    QString journalPath() const { return InstallJournal::pathFor(m_Config.m_TempDir); }

    // The journal as a crashed install left it: its lines, each ended unless cut off.
    void leaveJournal(const QStringList &lines, const QByteArray &cutOff = QByteArray())
    {
        QByteArray bytes = "VXJOURNAL 1\n";
        for (const QString &line : lines)
            bytes += line.toUtf8() + '\n';
        writeFile(journalPath(), bytes + cutOff);
    }

    static QString enc(const QString &path) { return QString::fromLatin1(QUrl::toPercentEncoding(path)); }
    QString setAsideLine() const { return "R " + enc(m_Program) + " " + enc(m_Aside); }
    QString createLine(const QString &path) const { return "C " + enc(path); }

    void moveAside() { ASSERT_TRUE(QFile::rename(m_Program, m_Aside)); }
    // The new program made and checked beside the original, which got its second name.
    void stageAndLink()
    {
        writeFile(m_Staging, "new program", 0755);
        ASSERT_EQ(::link(QFile::encodeName(m_Program).constData(), QFile::encodeName(m_Aside).constData()), 0);
    }

    QString m_Program;
    QString m_Aside;
    QString m_Staging;
    vxtest::TreeSnapshot m_Before;
};

TEST_F(JournalTest, InterruptedInstallIsUndoneWhereverItStopped)
{
    const QString newDir = installed("PlugIns/audio");
    const QString newFile = newDir + "/libaudio.dylib";
    const struct {
        const char *name;
        // Makes the tree and the journal as the crash left them.
        std::function<void(JournalTest &)> crash;
        InstallJournal::Recovery result;
    } cases[] = {
        {"set-aside noted, not yet made",
         [](JournalTest &t) { t.leaveJournal({t.setAsideLine()}); },
         InstallJournal::RECOVERY_UNDONE},
        {"original set aside, new file noted, not yet written",
         [](JournalTest &t) {
             t.moveAside();
             t.leaveJournal({t.setAsideLine(), t.createLine(t.m_Program)});
         },
         InstallJournal::RECOVERY_UNDONE},
        {"new file half written",
         [](JournalTest &t) {
             t.moveAside();
             writeFile(t.m_Program, "new prog");
             t.leaveJournal({t.setAsideLine(), t.createLine(t.m_Program)});
         },
         InstallJournal::RECOVERY_UNDONE},
        {"one file done, a new folder and file begun",
         [&](JournalTest &t) {
             t.moveAside();
             writeFile(t.m_Program, "new program", 0755);
             QDir().mkpath(newDir);
             writeFile(newFile, "half");
             t.leaveJournal({"D " + enc(t.installed("PlugIns")), "D " + enc(newDir), t.setAsideLine(),
                             t.createLine(t.m_Program), t.createLine(newFile)});
         },
         InstallJournal::RECOVERY_UNDONE},
        {"new file still under the patch engine's partial name",
         [](JournalTest &t) {
             t.moveAside();
             writeFile(t.m_Program + ".vxpart-4242-7", "half a patched program");
             t.leaveJournal({t.setAsideLine(), t.createLine(t.m_Program)});
         },
         InstallJournal::RECOVERY_UNDONE},
        {"new file half made under its staging name",
         [](JournalTest &t) {
             writeFile(t.m_Staging, "new pro");
             t.leaveJournal({t.createLine(t.m_Staging)});
         },
         InstallJournal::RECOVERY_UNDONE},
        {"original linked aside, new file staged",
         [](JournalTest &t) {
             t.stageAndLink();
             t.leaveJournal({t.createLine(t.m_Staging), t.setAsideLine()});
         },
         InstallJournal::RECOVERY_UNDONE},
        {"swap noted, not yet made",
         [](JournalTest &t) {
             t.stageAndLink();
             t.leaveJournal({t.createLine(t.m_Staging), t.setAsideLine(), t.createLine(t.m_Program)});
         },
         InstallJournal::RECOVERY_UNDONE},
        {"new file swapped into place",
         [](JournalTest &t) {
             t.stageAndLink();
             ASSERT_TRUE(::rename(QFile::encodeName(t.m_Staging).constData(), QFile::encodeName(t.m_Program).constData()) == 0);
             t.leaveJournal({t.createLine(t.m_Staging), t.setAsideLine(), t.createLine(t.m_Program)});
         },
         InstallJournal::RECOVERY_UNDONE},
        {"last line cut off by the crash",
         [](JournalTest &t) {
             t.moveAside();
             t.leaveJournal({t.setAsideLine()}, "C " + enc(t.m_Program).toUtf8().left(10));
         },
         InstallJournal::RECOVERY_UNDONE},
        // The original was renamed back but the crash came before that could be noted: the
        // file at the path is the original and must stay.
        {"undo made but not noted",
         [](JournalTest &t) {
             t.leaveJournal({t.setAsideLine(), t.createLine(t.m_Program), "U " + t.createLine(t.m_Program)});
         },
         InstallJournal::RECOVERY_UNDONE},
        {"every undo noted",
         [](JournalTest &t) {
             t.leaveJournal({t.setAsideLine(), t.createLine(t.m_Program), "U " + t.createLine(t.m_Program),
                             "U " + t.setAsideLine()});
         },
         InstallJournal::RECOVERY_NOTHING},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.crash(*this);
        EXPECT_EQ(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, nullptr), c.result);
        EXPECT_EQ(treeDifferences(m_Before, snapshotTree(m_InstallDir)), "");
        EXPECT_FALSE(QFile::exists(journalPath()));
    }
    EXPECT_EQ(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, nullptr), InstallJournal::RECOVERY_NOTHING);
}

TEST_F(JournalTest, CompletedInstallOnlyLosesItsSetAsideOriginals)
{
    moveAside();
    writeFile(m_Program, "new program", 0755);
    leaveJournal({setAsideLine(), createLine(m_Program), "E"});
    const vxtest::TreeSnapshot installedNew = snapshotTree(m_InstallDir);

    EXPECT_EQ(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, nullptr), InstallJournal::RECOVERY_FINISHED);
    vxtest::TreeSnapshot expected = installedNew;
    expected.remove("MacOS/vx3client_mac.vxaside-4711");
    EXPECT_EQ(treeDifferences(expected, snapshotTree(m_InstallDir)), "");
    EXPECT_FALSE(QFile::exists(journalPath()));
}

TEST_F(JournalTest, UndoThatCannotFinishKeepsTheRestForTheNextStart)
{
    moveAside();
    writeFile(m_Program, "new program");
    leaveJournal({"D " + enc(installed("Empty")), setAsideLine(), createLine(m_Program)});
    QDir().mkdir(installed("Empty"));
    {
        ImmutablePath locked(installed("MacOS"));
        if (!locked.active())
            GTEST_SKIP() << "chattr +i is not available: nothing else keeps root from renaming";
        EXPECT_EQ(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, nullptr), InstallJournal::RECOVERY_FAILED);
        EXPECT_TRUE(QFile::exists(journalPath()));
        EXPECT_FALSE(QFile::exists(installed("Empty")));  // what could be undone was
    }
    EXPECT_EQ(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, nullptr), InstallJournal::RECOVERY_UNDONE);
    EXPECT_EQ(treeDifferences(m_Before, snapshotTree(m_InstallDir)), "");
}

// A journal the updater cannot have written is not acted on at all: another format, or an
// entry naming a path outside the installation (the temp folder is not the client's).
TEST_F(JournalTest, UntrustworthyJournalIsLeftAlone)
{
    moveAside();
    const QString outside = m_Root.path() + "/outside.txt";
    writeFile(outside, "not the client's");
    // Past a link inside the installation, ".." leads wherever the link points.
    QDir().mkpath(m_Root.path() + "/elsewhere");
    ASSERT_TRUE(QFile::link(m_Root.path() + "/elsewhere", m_InstallDir + "link"));
    const struct {
        const char *name;
        QByteArray content;
    } cases[] = {
        {"another version", "VXJOURNAL 2\n" + setAsideLine().toUtf8() + "\n"},
        {"unknown entry", "VXJOURNAL 1\n" + setAsideLine().toUtf8() + "\nX y\n"},
        {"path outside", "VXJOURNAL 1\n" + setAsideLine().toUtf8() + "\nC " + enc(outside).toUtf8() + "\n"},
        {"path climbing out", "VXJOURNAL 1\n" + setAsideLine().toUtf8() + "\nC "
                                  + enc(m_InstallDir + "../../outside.txt").toUtf8() + "\n"},
        {"path through a link", "VXJOURNAL 1\n" + setAsideLine().toUtf8() + "\nC "
                                    + enc(m_InstallDir + "link/../outside.txt").toUtf8() + "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(journalPath(), c.content);
        MessageLog log;
        EXPECT_EQ(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, &log),
                  InstallJournal::RECOVERY_FAILED);
        EXPECT_EQ(log.m_Texts.size(), 1);
        EXPECT_TRUE(QFile::exists(m_Aside));
        EXPECT_TRUE(QFile::exists(outside));
        EXPECT_EQ(readFile(journalPath()), c.content);
    }
}

// A crash between creating the journal and finishing its first line leaves a file that
// records no change: it is removed and the installation left as it is, so later updates can
// go on. Only a complete first line that is not ours marks a journal of another kind.
TEST_F(JournalTest, JournalWithoutItsFirstLineHoldsNothing)
{
    const QByteArray cases[] = {"", "VXJOUR", "VXJOURNAL 1"};
    for (const QByteArray &content : cases) {
        SCOPED_TRACE(content.constData());
        writeFile(journalPath(), content);
        MessageLog log;
        EXPECT_EQ(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, &log),
                  InstallJournal::RECOVERY_NOTHING);
        EXPECT_TRUE(log.m_Texts.isEmpty());
        EXPECT_FALSE(QFile::exists(journalPath()));
        EXPECT_EQ(treeDifferences(m_Before, snapshotTree(m_InstallDir)), "");
    }
    writeFile(journalPath(), "VXJOUR\n");
    EXPECT_EQ(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, nullptr), InstallJournal::RECOVERY_FAILED);
    EXPECT_TRUE(QFile::exists(journalPath()));
}

// A set-aside line whose two paths reach one file with a single name, through a linked
// folder or by naming it twice, sets nothing aside: the undo must not drop "the other name".
TEST_F(JournalTest, SetAsideLineNamingOneFileTwiceKeepsTheFile)
{
    ASSERT_TRUE(QFile::link(m_InstallDir + "Resources", m_InstallDir + "alias"));
    const QString readme = installed("Resources/readme.txt");
    const QString cases[] = {installed("alias/readme.txt"), readme};
    for (const QString &second : cases) {
        SCOPED_TRACE(qPrintable(second));
        leaveJournal({"R " + enc(readme) + " " + enc(second)});
        EXPECT_EQ(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, nullptr),
                  InstallJournal::RECOVERY_FAILED);
        EXPECT_EQ(readFile(readme), "original readme");
    }
}

// The real install list, stopped dead part-way as a killed process stops: from the crash
// point on no task of it hears of anything any more, so no undo runs; work already handed to
// the thread pool still lands. The journal alone brings the tree back.
TEST_F(JournalTest, AbandonedInstallListIsUndoneFromItsJournal)
{
    const QStringList crashPoints = {"add/replace MacOS/vx3client_mac._lzma2_",
                                     "add/replace Resources/readme.txt",
                                     "add/replace PlugIns/audio/libaudio.dylib._lzma2_",
                                     "add/replace Frameworks/libcodec.dylib.gz"};
    for (const QString &crashPoint : crashPoints) {
        SCOPED_TRACE(qPrintable(crashPoint));
        QList<ReplaceEntry> entries = {
            patchFile("MacOS/vx3client_mac", "original program", release(2)),
            plainFile("Resources/readme.txt", "new readme"),
            packedFile("PlugIns/audio/libaudio.dylib", release(3)),
            gzipFile("Frameworks/libcodec.dylib", "codec"),
        };
        auto *list = new FileReplaceListTaskSpecification(&entries, &m_Config, nullptr, 0.4);
        bool crashed = false;
        QObject::connect(list, &TaskSpecification::message, [&](const QString &m) {
            if (m != crashPoint)
                return;
            crashed = true;
            list->blockSignals(true);
            for (QObject *task : list->findChildren<QObject *>())
                task->blockSignals(true);
        });
        list->execute();
        ASSERT_TRUE(vxtest::waitUntil([&] { return crashed; }));
        vxtest::spinFor(20);
        delete list;
        QThreadPool::globalInstance()->waitForDone();

        EXPECT_NE(treeDifferences(m_Before, snapshotTree(m_InstallDir)), "") << "nothing to undo";
        MessageLog log;
        EXPECT_EQ(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, &log), InstallJournal::RECOVERY_UNDONE);
        EXPECT_EQ(log.m_Texts, QStringList{"An interrupted update was undone"});
        EXPECT_EQ(treeDifferences(m_Before, snapshotTree(m_InstallDir)), "");
    }
}

// An install list of the same session finds the journal of the one that died before it and
// undoes it before changing anything; if it cannot, it changes nothing.
TEST_F(JournalTest, NextListUndoesTheJournalItFindsFirst)
{
    moveAside();
    writeFile(m_Program, "new prog");
    leaveJournal({setAsideLine(), createLine(m_Program)});
    QList<ReplaceEntry> entries = {plainFile("Resources/readme.txt", "new readme")};
    {
        ImmutablePath locked(installed("MacOS"));
        if (!locked.active())
            GTEST_SKIP() << "chattr +i is not available: nothing else keeps root from renaming";
        const vxtest::TreeSnapshot crashed = snapshotTree(m_InstallDir);
        FileReplaceListTaskSpecification list(&entries, &m_Config, nullptr, 0.4);
        const QStringList messages = runToEnd(&list);
        EXPECT_EQ(list.m_State, TASK_FAILED);
        EXPECT_TRUE(messages.contains("An earlier interrupted update could not be undone; nothing was changed"));
        EXPECT_EQ(treeDifferences(crashed, snapshotTree(m_InstallDir)), "");
    }
    FileReplaceListTaskSpecification list(&entries, &m_Config, nullptr, 0.4);
    const QStringList messages = runToEnd(&list);
    EXPECT_EQ(list.m_State, TASK_FINISHED);
    EXPECT_TRUE(messages.contains("An interrupted update was undone"));
    EXPECT_EQ(readFile(m_Program), "original program");
    EXPECT_EQ(readFile(installed("Resources/readme.txt")), "new readme");
}

// A list that ends, either way, leaves nothing for the next start to undo.
TEST_F(JournalTest, FinishedOrRolledBackListLeavesNothingToUndo)
{
    for (bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "failed" : "finished");
        QList<ReplaceEntry> entries = {plainFile("Resources/readme.txt", "new readme"),
                                       gzipFile("MacOS/vx3client_mac", "new program")};
        if (fail)
            entries.last().hash = sha512("something else");
        const vxtest::TreeSnapshot before = snapshotTree(m_InstallDir);
        FileReplaceListTaskSpecification list(&entries, &m_Config, nullptr, 0.4);
        runToEnd(&list);
        EXPECT_EQ(list.m_State, fail ? TASK_FAILED : TASK_FINISHED);
        const vxtest::TreeSnapshot after = snapshotTree(m_InstallDir);
        EXPECT_NE(InstallJournal::recover(m_Config.m_TempDir, m_InstallDir, nullptr), InstallJournal::RECOVERY_UNDONE);
        EXPECT_EQ(treeDifferences(after, snapshotTree(m_InstallDir)), "");
        if (fail) {
            EXPECT_EQ(treeDifferences(before, after), "");
        }
    }
}

} // namespace
