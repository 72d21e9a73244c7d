/*
 * Tests for the list task that downloads many files at once. Each test serves bodies from the
 * fixture's server, builds a list task over the entries, starts it with execute() and lets the
 * event loop run until the Recorder sees it end. The tests then check the files stored below the
 * temp dir, the requests the server received, the recorded messages and the child download tasks
 * the list keeps as QObject children. Some tests also sample the list while it runs or cancel it.
 */
#include "downloadfilelisttaskspecification.h"
#include "downloadfiletaskspecification.h"
#include "downloadfixture.h"
#include "downloadtaskspecification.h"
#include "support/eventloop.h"

#include <QFile>

#include <algorithm>
#include <QTimer>

using namespace dltest;
using vxtest::HttpReply;

namespace {

class DownloadFileListTest : public DownloadTest
{
protected:
    // Serves the body at section/name and returns the entry the list needs to fetch it: its
    // section, its name, the SHA-512 hex digest of the body and its size in bytes.
    DownloadEntry serve(const QString &section, const QString &name, const QByteArray &body,
                        int chunkDelayMs = 0)
    {
        HttpReply reply = HttpReply::ok(body);
        // Without a delay the body is sent whole. With a delay it goes out in 1000-byte chunks, so
        // a 100000-byte file stays in transfer for about 100 delays.
        if (chunkDelayMs > 0) {
            reply.chunkSize = 1000;
            reply.chunkDelayMs = chunkDelayMs;
        }
        m_Server.setReply(serverPath(section + "/" + name), reply);
        return DownloadEntry{section, name, sha512Hex(body), quint64(body.size())};
    }
};

TEST_F(DownloadFileListTest, EmptyListFinishesAtOnce)
{
    QList<DownloadEntry> downloads;
    DownloadFileListTaskSpecification list(&downloads, &m_Manager, &m_Configuration, nullptr, 0.4);
    Recorder rec(&list);
    list.execute();
    EXPECT_EQ(list.m_State, TASK_FINISHED);
    EXPECT_EQ(rec.messages, QStringList{"No downloads needed"});
    // An empty list must end inside execute() itself; the short spin then checks that no request
    // was sent afterwards.
    vxtest::spinFor(30);
    EXPECT_TRUE(m_Server.requests().isEmpty());
}

// Files are asked for in their section's folder and stored below the temp dir without it.
TEST_F(DownloadFileListTest, FetchesFilesIntoTempDirAndChecksThem)
{
    QList<DownloadEntry> downloads{
        serve("common_client", "tool.bin", pattern(3000)),
        serve("client", "Frameworks/a.dylib", pattern(5000)),
        serve("client", "Frameworks/b.dylib", pattern(7000)),
    };
    DownloadFileListTaskSpecification list(&downloads, &m_Manager, &m_Configuration, nullptr, 0.4);
    Recorder rec(&list);
    list.execute();
    ASSERT_TRUE(runToEnd(rec));

    EXPECT_EQ(list.m_State, TASK_FINISHED) << qPrintable(rec.messages.join('|'));
    EXPECT_EQ(readLocal("tool.bin"), pattern(3000));
    EXPECT_EQ(readLocal("Frameworks/a.dylib"), pattern(5000));
    EXPECT_EQ(readLocal("Frameworks/b.dylib"), pattern(7000));
    EXPECT_EQ(m_Server.requestCount(serverPath("common_client/tool.bin")), 1);
    EXPECT_TRUE(rec.messages.contains("Downloading files"));
    // When the list finishes, its progress equals the value passed as the constructor's last
    // argument.
    EXPECT_DOUBLE_EQ(list.m_Progress, 0.4);
}

TEST_F(DownloadFileListTest, NeverMoreTransfersThanStreams)
{
    // Ten files, each sent in chunks with a delay, keep transfers overlapping long enough for the
    // sampler to see the limit of three reached.
    m_Configuration.m_Streams = 3;
    QList<DownloadEntry> downloads;
    quint64 total = 0;
    for (int i = 0; i < 10; ++i) {
        downloads << serve("client", QStringLiteral("f%1").arg(i), pattern(4000 + i), 10);
        total += 4000 + i;
    }
    DownloadFileListTaskSpecification list(&downloads, &m_Manager, &m_Configuration, nullptr, 0.4);
    Recorder rec(&list);
    list.execute();

    int most = 0;
    QTimer sampler;
    // Every millisecond, counts the child downloads that have a reply open and keeps the highest
    // count seen. The limit must be reached exactly, not merely stayed under.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        int running = 0;
        for (auto *d : list.findChildren<DownloadTaskSpecification *>())
            running += d->m_Reply != nullptr;
        most = qMax(most, running);
    });
    sampler.start(1);

    qint64 done = 0, shownTotal = 0, speed = 0;
    bool downloading = false;
    list.downloadStatus(done, shownTotal, speed, downloading);
    // Before any transfer, the total shown is the sum of the entry sizes: 4000 + 4001 + ... + 4009
    // = 40045.
    EXPECT_EQ(quint64(shownTotal), total) << "the ini sizes, before any transfer starts";

    ASSERT_TRUE(runToEnd(rec, 60000));
    EXPECT_EQ(list.m_State, TASK_FINISHED);
    EXPECT_EQ(most, 3);
    const auto files = list.findChildren<DownloadFileTaskSpecification *>();
    ASSERT_EQ(files.size(), 10);
    // Each of the ten files weighs an equal share of the list: 1 / 10 = 0.1.
    for (auto *file : files)
        EXPECT_DOUBLE_EQ(file->m_Weight, 0.1);
    EXPECT_EQ(m_Server.requests().size(), 10);
}

// A file that does not match its digest is deleted, and the list fails before anything
// would be installed from it.
TEST_F(DownloadFileListTest, DigestMismatchFailsAndDeletesFile)
{
    DownloadEntry good = serve("client", "good", pattern(2000));
    DownloadEntry bad = serve("client", "bad", pattern(2000));
    bad.hash = sha512Hex("something else");
    QList<DownloadEntry> downloads{bad, good};
    // With one stream the bad file finishes before the good one starts, so the good file must
    // never be requested once the check fails.
    m_Configuration.m_Streams = 1;
    DownloadFileListTaskSpecification list(&downloads, &m_Manager, &m_Configuration, nullptr, 0.4);
    Recorder rec(&list);
    list.execute();
    ASSERT_TRUE(runToEnd(rec));

    EXPECT_EQ(list.m_State, TASK_FAILED);
    EXPECT_EQ(rec.canceled, 1);
    EXPECT_TRUE(rec.messages.contains("Signature check failed for " + local("bad")));
    EXPECT_FALSE(QFile::exists(local("bad")));
    EXPECT_EQ(m_Server.requestCount(serverPath("client/good")), 0) << "no further downloads";
}

TEST_F(DownloadFileListTest, FailedDownloadFailsList)
{
    // No reply is set for this path on the server. The digest and size are arbitrary because no
    // body ever arrives.
    QList<DownloadEntry> downloads{DownloadEntry{"client", "gone", sha512Hex("x"), 1}};
    DownloadFileListTaskSpecification list(&downloads, &m_Manager, &m_Configuration, nullptr, 0.4);
    Recorder rec(&list);
    list.execute();
    ASSERT_TRUE(runToEnd(rec));
    EXPECT_EQ(list.m_State, TASK_FAILED);
    EXPECT_TRUE(rec.messages.contains("Unable to download client/gone"));
}

// The first download that ends cancelled must not make its running siblings end failed: a
// user's cancel is a cancel however many transfers it stops.
class CancelWhileDownloading : public DownloadFileListTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(CancelWhileDownloading, EndsListCanceledNotFailed)
{
    const int running = GetParam();
    // Six streams let every parameter value (1, 2 or 6 files) transfer all of its files at once.
    m_Configuration.m_Streams = 6;
    QList<DownloadEntry> downloads;
    for (int i = 0; i < running; ++i)
        downloads << serve("client", QStringLiteral("slow%1").arg(i), pattern(100000), 20);
    DownloadFileListTaskSpecification list(&downloads, &m_Manager, &m_Configuration, nullptr, 0.4);
    Recorder rec(&list);
    list.execute();
    // Cancels only once every file has started and received bytes, so that each transfer is
    // stopped in the middle.
    ASSERT_TRUE(vxtest::waitUntil([&] {
        const auto tasks = list.findChildren<DownloadTaskSpecification *>();
        return tasks.size() == running
            && std::all_of(tasks.begin(), tasks.end(), [](auto *t) { return t->m_Received > 0; });
    }));
    list.cancel();
    ASSERT_TRUE(runToEnd(rec));
    EXPECT_EQ(list.m_State, TASK_CANCELED) << qPrintable(rec.messages.join('|'));
    EXPECT_EQ(rec.canceled, 1);
    for (auto *task : list.findChildren<DownloadTaskSpecification *>())
        EXPECT_EQ(task->m_State, TASK_CANCELED) << qPrintable(task->m_Url);
    // A cancelled transfer leaves no partial file behind.
    for (int i = 0; i < running; ++i)
        EXPECT_FALSE(QFile::exists(local(QStringLiteral("slow%1").arg(i))));
}

INSTANTIATE_TEST_SUITE_P(Downloads, CancelWhileDownloading, ::testing::Values(1, 2, 6));

// A real failure while others transfer still fails the list and stops the others.
TEST_F(DownloadFileListTest, FailureAmongRunningDownloadsFailsList)
{
    QList<DownloadEntry> downloads;
    for (int i = 0; i < 3; ++i)
        downloads << serve("client", QStringLiteral("slow%1").arg(i), pattern(100000), 20);
    // The failing entry is queued after three slow transfers, which are still running when it
    // fails and are then aborted.
    downloads << DownloadEntry{"client", "gone", sha512Hex("x"), 1};
    DownloadFileListTaskSpecification list(&downloads, &m_Manager, &m_Configuration, nullptr, 0.4);
    Recorder rec(&list);
    list.execute();
    ASSERT_TRUE(runToEnd(rec));
    EXPECT_EQ(list.m_State, TASK_FAILED);
    EXPECT_TRUE(rec.messages.contains("Unable to download client/gone"));
    EXPECT_TRUE(rec.messages.contains("Abort downloading client/slow0"));
}

TEST_F(DownloadFileListTest, FolderThatCannotBeMadeFailsBeforeDownloading)
{
    // A plain file stands where the folder for blocker/f must be made, so the list fails inside
    // execute() with one message and sends no request.
    writeLocal("blocker", "a file where a folder should go");
    QList<DownloadEntry> downloads{serve("client", "blocker/f", pattern(10))};
    DownloadFileListTaskSpecification list(&downloads, &m_Manager, &m_Configuration, nullptr, 0.4);
    Recorder rec(&list);
    list.execute();
    EXPECT_EQ(list.m_State, TASK_FAILED);
    ASSERT_EQ(rec.messages.size(), 1);
    EXPECT_TRUE(rec.messages[0].startsWith("Could not create dir ")) << qPrintable(rec.messages[0]);
    vxtest::spinFor(30);
    EXPECT_TRUE(m_Server.requests().isEmpty());
}

} // namespace
