// The patch task on its own: what it records, what the user reads and what the run log says
// for the engine's answers.
#include "filetaskspecification_patch.h"
#include "installfixture.h"

#include <QFile>
#include <QRegExp>
#include <QMutex>
#include <QMutexLocker>

#include <functional>

namespace {

// Collects the debug lines of every thread while it lives.
class DebugLines
{
public:
    DebugLines() { s_Instance = this; s_Previous = qInstallMessageHandler(&DebugLines::handle); }
    ~DebugLines() { qInstallMessageHandler(s_Previous); s_Instance = nullptr; }

    QStringList lines() const
    {
        QMutexLocker lock(&m_Mutex);
        return m_Lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &, const QString &text)
    {
        QMutexLocker lock(&s_Instance->m_Mutex);
        s_Instance->m_Lines << text;
    }

    mutable QMutex m_Mutex;
    QStringList m_Lines;
    static DebugLines *s_Instance;
    static QtMessageHandler s_Previous;
};

DebugLines *DebugLines::s_Instance = nullptr;
QtMessageHandler DebugLines::s_Previous = nullptr;

class PatchTaskTest : public InstallTest
{
public:
    PatchTaskTest()
    {
        m_Entry = patchFile("app", release(1), release(2));
        m_Old = temp("app_installed");
        writeFile(m_Old, release(1));
    }

    ReplaceEntry m_Entry;
    QString m_Old;
};

TEST_F(PatchTaskTest, AppliedPatchRecordsTheNewFile)
{
    RollbackDataList records;
    const QString target = temp("app_new");
    FileTaskSpecification_patch task(&records, m_Old, temp(m_Entry.patchName), target, nullptr, 0.8);
    const QStringList messages = runToEnd(&task);

    EXPECT_EQ(task.m_State, TASK_FINISHED);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(readFile(target), release(2));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].m_Op, FILE_CREATE);
    EXPECT_EQ(records[0].m_Path, target);
}

// The engine refusing a patch, and a disk refusing the new file, are told apart: only the
// first is the patch's fault.
TEST_F(PatchTaskTest, FailedPatchSaysSoAndLeavesNoFile)
{
    const struct {
        const char *name;
        std::function<void(PatchTaskTest &)> spoil;
        const char *target;
        const char *statusLine;  // nullptr: no explaining line for this status
        const char *writeError;  // what the disk said; nullptr: the patch failed
    } cases[] = {
        {"not a patch", [](PatchTaskTest &t) { writeFile(t.temp(t.m_Entry.patchName), QByteArray(64, 'x')); },
         "app_new", "Not an ensemble patch", nullptr},
        {"other old version", [](PatchTaskTest &t) { writeFile(t.m_Old, release(3)); }, "app_new", nullptr, nullptr},
        {"old file missing", [](PatchTaskTest &t) { QFile::remove(t.m_Old); }, "app_new", nullptr, nullptr},
        // A file stands where the new file's folder would be: no account, root included, can
        // write there.
        {"new file cannot be written", [](PatchTaskTest &t) { writeFile(t.temp("blocker"), "x"); },
         "blocker/app_new", nullptr, "Not a directory"},
    };
    const QByteArray goodPatch = readFile(temp(m_Entry.patchName));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(m_Old, release(1));
        writeFile(temp(m_Entry.patchName), goodPatch);
        c.spoil(*this);
        RollbackDataList records;
        const QString target = temp(c.target);
        const QString patch = temp(m_Entry.patchName);
        FileTaskSpecification_patch task(&records, m_Old, patch, target, nullptr, 0.8);
        DebugLines log;
        const QStringList messages = runToEnd(&task);

        EXPECT_EQ(task.m_State, TASK_FAILED);
        const QString said = c.writeError ? QString("Could not write '%1': %2").arg(target, c.writeError)
                                          : QString("Could not patch '%1' to '%2'").arg(m_Old, target);
        EXPECT_EQ(messages, QStringList{said});
        EXPECT_EQ(task.m_WriteError.isEmpty(), c.writeError == nullptr);
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_TRUE(records.isEmpty());
        const QStringList lines = log.lines();
        EXPECT_TRUE(lines.contains("Patch result false"));
        const QStringList explained = lines.filter(QRegExp("^(Not an|Wrong version|Corrupt|Stream error|Disassembly)"));
        EXPECT_EQ(explained, c.statusLine ? QStringList{c.statusLine} : QStringList())
            << qPrintable(lines.join('\n'));
        QFile::remove(temp("blocker"));
    }
}

} // namespace
