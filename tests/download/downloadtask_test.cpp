/*
 * Tests DownloadTaskSpecification against the scripted HTTP server. Each test scripts replies for
 * a path in the version folder, builds a task that writes into the scratch dir, starts it with
 * execute and runs the event loop until a Recorder sees finished or canceled. The tests then check
 * the task's state, the file, the messages and progress it emitted, and the requests the server
 * saw. Parameterized suites cover bad statuses, retries after broken attempts, resuming kept
 * .vxpart bytes under their validator, a new task for the same file after a run ends, and raw
 * replies that close early. poll stands in for the engine's periodic downloadStatus call, which
 * the stall timeout depends on.
 */
#include "composedtaskspecification.h"
#include "downloadfixture.h"
#include "downloadtaskspecification.h"
#include "rawreplyserver.h"
#include "support/eventloop.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <memory>

using namespace dltest;
using vxtest::HttpReply;

namespace {

class DownloadTaskTest : public DownloadTest
{
protected:
    std::unique_ptr<DownloadTaskSpecification> makeTask(const QString &name,
                                                        qint64 expected = -1)
    {
        // Passing -1 means the ini gave no size, and 0.5 is the weight, so a finished task's last
        // progress value is 0.5. The task has no parent.
        return std::make_unique<DownloadTaskSpecification>(&m_Manager, name, kVersion,
                                                           local(name), expected, nullptr, 0.5);
    }

    // Polls the task as the engine does once a second.
    static bool poll(DownloadTaskSpecification *task, qint64 *done = nullptr,
                     qint64 *total = nullptr, qint64 *speed = nullptr)
    {
        qint64 d = 0, t = 0, s = 0;
        bool downloading = false;
        // downloadStatus fills the three figures by reference. Any null out-pointer is simply not
        // written, and the downloading flag is returned.
        task->downloadStatus(d, t, s, downloading);
        if (done)
            *done = d;
        if (total)
            *total = t;
        if (speed)
            *speed = s;
        return downloading;
    }
};

TEST_F(DownloadTaskTest, StreamsBodyToFileWithProgress)
{
    const QByteArray body = pattern(100000);
    HttpReply reply = HttpReply::ok(body);
    // The 100000 bytes arrive as fourteen 7000-byte chunks plus one of 2000, 5 ms apart. This
    // gives the task several separate reads to report progress on.
    reply.chunkSize = 7000;
    reply.chunkDelayMs = 5;
    m_Server.setReply(serverPath("dir/file.bin"), reply);
    // The subdirectory must exist beforehand. UnwritableTargetFailsWithoutRequest shows that a
    // missing directory fails the task.
    QDir(m_Dir.path()).mkpath("dir");

    auto task = makeTask("dir/file.bin", body.size());
    Recorder rec(task.get());
    task->execute();
    // execute only starts the transfer; the body arrives while runToEnd spins the event loop.
    EXPECT_EQ(task->m_State, TASK_RUNNING);
    ASSERT_TRUE(runToEnd(rec));

    EXPECT_EQ(task->m_State, TASK_FINISHED);
    EXPECT_EQ(rec.finished, 1);
    EXPECT_EQ(rec.canceled, 0);
    EXPECT_EQ(readLocal("dir/file.bin"), body);
    EXPECT_EQ(rec.messages, QStringList({"Downloading dir/file.bin", "Downloading dir/file.bin finished"}));
    // Several intermediate steps, never decreasing, ending at the weight.
    ASSERT_GT(rec.progress.size(), 3);
    for (int i = 1; i < rec.progress.size(); ++i)
        EXPECT_GE(rec.progress[i], rec.progress[i - 1]);
    EXPECT_DOUBLE_EQ(rec.progress.last(), 0.5);
    // A single request shows that no attempt was retried.
    EXPECT_EQ(m_Server.requestCount(serverPath("dir/file.bin")), 1);
}

// Without a size from the ini the total is 0 (left out of the parents' sums) until the
// server's length is known.
TEST_F(DownloadTaskTest, LearnsLengthFromServer)
{
    HttpReply reply = HttpReply::ok(pattern(20000));
    // The 100 ms delay makes the poll below run before any header arrives, so neither a length nor
    // bytes are known yet.
    reply.delayMs = 100;
    m_Server.setReply(serverPath("f"), reply);
    auto task = makeTask("f");
    Recorder rec(task.get());
    task->execute();
    qint64 done = -1, total = -1;
    EXPECT_TRUE(poll(task.get(), &done, &total));
    EXPECT_EQ(done, 0);
    EXPECT_EQ(total, 0);
    ASSERT_TRUE(runToEnd(rec));
    EXPECT_EQ(task->m_State, TASK_FINISHED);
    // The length the server announced, 20000, replaces the unknown size.
    EXPECT_EQ(task->m_Expected, 20000);
}

TEST_F(DownloadTaskTest, ReportsFiguresAndCapsProgressAtOne)
{
    const QByteArray body = pattern(30000);
    HttpReply reply = HttpReply::ok(body);
    reply.chunkSize = 10000;
    reply.chunkDelayMs = 100;
    m_Server.setReply(serverPath("f"), reply);
    // Three 10000-byte chunks 100 ms apart give the test time to poll between them.
    auto task = makeTask("f", 10000);  // the ini claims less than the server sends

    qint64 done = 0, total = 0, speed = 0;
    Recorder rec(task.get());
    task->execute();
    // Waits for two chunks, which is already twice the size the ini claims.
    ASSERT_TRUE(vxtest::waitUntil([&] { return task->m_Received >= 20000; }));
    EXPECT_TRUE(poll(task.get(), &done, &total, &speed));
    EXPECT_EQ(done, task->m_Received);
    // The reported total stays the ini's 10000, even though more has arrived.
    EXPECT_EQ(total, 10000);
    // On the first poll, every byte since the start counts as fetched in this interval.
    EXPECT_EQ(speed, done);
    // 20000 of an expected 10000 would be 2 × 0.5; the progress is capped at the weight, 0.5.
    EXPECT_DOUBLE_EQ(task->m_Progress, 0.5);
    const qint64 firstDone = done;
    ASSERT_TRUE(vxtest::waitUntil([&] { return task->m_Received > firstDone; }));
    poll(task.get(), &done, &total, &speed);
    // On a later poll, the speed is only the bytes received since the previous poll.
    EXPECT_EQ(speed, done - firstDone) << "bytes since the last poll";
    ASSERT_TRUE(runToEnd(rec));
    EXPECT_EQ(task->m_State, TASK_FINISHED) << "size is left to the digest check";
    for (qreal p : rec.progress)
        EXPECT_LE(p, 0.5);
}

struct StatusCase {
    const char *name;
    int status;
};

class DownloadStatusTest : public DownloadTaskTest, public ::testing::WithParamInterface<StatusCase>
{
};

// Every status but 200 costs an attempt; five of them end the task with no file left.
TEST_P(DownloadStatusTest, FiveBadAnswersFail)
{
    const int status = GetParam().status;
    HttpReply reply = HttpReply::withStatus(status, "nope");
    // A 3xx reply carries a Location that the server would answer with a body. A request count of
    // 0 there therefore proves that redirects are not followed.
    if (status / 100 == 3)
        reply.headers << qMakePair(QByteArray("Location"), m_Server.url("/elsewhere").toEncoded());
    m_Server.setReply(serverPath("f"), reply);
    m_Server.setReply("/elsewhere", HttpReply::ok("moved body"));

    auto task = makeTask("f");
    Recorder rec(task.get());
    task->execute();
    ASSERT_TRUE(runToEnd(rec));

    EXPECT_EQ(task->m_State, TASK_FAILED);
    EXPECT_EQ(rec.canceled, 1);
    EXPECT_EQ(rec.finished, 0);
    // Five attempts in all, each with its own "f returned <status>" message. A 204 counts as a
    // failed attempt just like 404 or 500.
    EXPECT_EQ(m_Server.requestCount(serverPath("f")), 5);
    EXPECT_EQ(m_Server.requestCount("/elsewhere"), 0) << "redirects are not followed";
    EXPECT_EQ(rec.messages.count(QStringLiteral("f returned %1").arg(status)), 5);
    EXPECT_EQ(rec.messages.last(), "Unable to download f");
    EXPECT_FALSE(QFile::exists(local("f")));
}

INSTANTIATE_TEST_SUITE_P(Statuses, DownloadStatusTest,
                         ::testing::Values(StatusCase{"not_found", 404},
                                           StatusCase{"moved_permanently", 301},
                                           StatusCase{"found", 302},
                                           StatusCase{"server_error", 500},
                                           StatusCase{"no_content", 204}),
                         [](const auto &info) { return std::string(info.param.name); });

struct RecoveryCase {
    const char *name;
    HttpReply first;
    const char *reason;  // expected message of the dropped attempt, empty: any
};

class DownloadRecoveryTest : public DownloadTaskTest,
                             public ::testing::WithParamInterface<RecoveryCase>
{
};

// A failed attempt is dropped with its partial file and the next one starts from empty.
TEST_P(DownloadRecoveryTest, RetryDeliversCompleteFile)
{
    const QByteArray body = pattern(50000);
    // The task's first request gets the failing reply and its retry gets the complete body.
    m_Server.addReply(serverPath("f"), GetParam().first);
    m_Server.addReply(serverPath("f"), HttpReply::ok(body));

    auto task = makeTask("f", body.size());
    Recorder rec(task.get());
    task->execute();
    ASSERT_TRUE(runToEnd(rec));

    EXPECT_EQ(task->m_State, TASK_FINISHED) << qPrintable(rec.messages.join('|'));
    EXPECT_EQ(readLocal("f"), body);
    EXPECT_EQ(m_Server.requestCount(serverPath("f")), 2);
    // Exactly one retry was needed.
    EXPECT_EQ(task->m_Retries, 1);
    // An empty reason skips the message check, because a dropped connection has no fixed wording
    // here.
    if (*GetParam().reason) {
        EXPECT_TRUE(rec.messages.contains(GetParam().reason)) << qPrintable(rec.messages.join('|'));
    }
}

HttpReply dropped()
{
    // Sends 50000 bytes in 5000-byte chunks and drops the connection after 20000 bytes, that is,
    // after four chunks.
    HttpReply reply = HttpReply::ok(pattern(50000));
    reply.chunkSize = 5000;
    reply.cut = HttpReply::Cut::Drop;
    reply.cutAfter = 20000;
    return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DownloadRecoveryTest,
    ::testing::Values(RecoveryCase{"not_found_once", HttpReply::withStatus(404), "f returned 404"},
                      RecoveryCase{"dropped_mid_body", dropped(), ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(DownloadTaskTest, StallTimesOutOnSixteenthPollAndRecovers)
{
    const QByteArray body = pattern(40000);
    HttpReply stalled = HttpReply::ok(body);
    stalled.cut = HttpReply::Cut::Stall;
    stalled.cutAfter = 10000;
    m_Server.addReply(serverPath("f"), stalled);
    m_Server.addReply(serverPath("f"), HttpReply::ok(body));

    auto task = makeTask("f");
    Recorder rec(task.get());
    task->execute();
    // Waits until all 10000 bytes sent before the stall have arrived. The 50 ms spin then makes
    // sure no further bytes come before the polls.
    ASSERT_TRUE(vxtest::waitUntil([&] { return task->m_Received == 10000; }));
    vxtest::spinFor(50);
    // The polls follow each other with no new data in between. Fifteen of them still report
    // downloading and cause no new request, so the timeout counts idle polls, not elapsed time.
    for (int i = 1; i <= 15; ++i)
        ASSERT_TRUE(poll(task.get())) << "poll " << i;
    EXPECT_EQ(m_Server.requestCount(serverPath("f")), 1);
    // The sixteenth idle poll gives up on the attempt, says "file f timed out", and a second
    // request then delivers the whole body.
    EXPECT_FALSE(poll(task.get())) << "the 16th poll times out";
    EXPECT_TRUE(rec.messages.contains("file f timed out"));
    ASSERT_TRUE(runToEnd(rec));
    EXPECT_EQ(task->m_State, TASK_FINISHED);
    EXPECT_EQ(readLocal("f"), body);
    EXPECT_EQ(m_Server.requestCount(serverPath("f")), 2);
}

// Data arriving between polls keeps the transfer alive however many polls there are.
TEST_F(DownloadTaskTest, TrickleNeverTimesOut)
{
    HttpReply slow = HttpReply::ok(pattern(4000));
    // Forty 100-byte chunks 5 ms apart. Each 6 ms pause between polls spans at least one chunk
    // interval, so no poll should find the transfer idle.
    slow.chunkSize = 100;
    slow.chunkDelayMs = 5;
    m_Server.setReply(serverPath("f"), slow);
    auto task = makeTask("f");
    Recorder rec(task.get());
    task->execute();
    // Loops until the task emits finished or canceled.
    while (rec.ends() == 0) {
        vxtest::spinFor(6);
        poll(task.get());
    }
    EXPECT_EQ(task->m_State, TASK_FINISHED);
    EXPECT_EQ(m_Server.requestCount(serverPath("f")), 1);
}

TEST_F(DownloadTaskTest, CancelMidTransferDropsFileSilently)
{
    HttpReply slow = HttpReply::ok(pattern(100000));
    slow.chunkSize = 1000;
    slow.chunkDelayMs = 20;
    m_Server.setReply(serverPath("f"), slow);
    auto task = makeTask("f");
    Recorder rec(task.get());
    task->execute();
    // Waits until some bytes have arrived, so the cancel hits an open transfer.
    ASSERT_TRUE(vxtest::waitUntil([&] { return task->m_Received > 0; }));
    const int messagesBefore = rec.messages.size();
    task->cancel();
    // cancel sets the state at once, without waiting for the event loop.
    EXPECT_EQ(task->m_State, TASK_CANCELED);
    // The 200 ms spin lets any late reply signal arrive. The checks below then show that nothing
    // more was said after the cancel, a single canceled was emitted, the target file is gone, and
    // the reply pointer is cleared.
    vxtest::spinFor(200);
    EXPECT_EQ(rec.canceled, 1);
    EXPECT_EQ(rec.finished, 0);
    EXPECT_EQ(rec.messages.size(), messagesBefore);
    EXPECT_FALSE(QFile::exists(local("f")));
    EXPECT_EQ(task->m_Reply, nullptr);
}

// When a sibling fails for good, a running download stops and deletes its partial file.
TEST_F(DownloadTaskTest, SiblingFailureAbortsRunningDownload)
{
    HttpReply slow = HttpReply::ok(pattern(100000));
    slow.chunkSize = 1000;
    slow.chunkDelayMs = 20;
    // The slow body takes about two seconds (100 chunks, 20 ms apart). The 404 arrives after 30
    // ms, so the second sibling fails for good while the first is still downloading.
    m_Server.setReply(serverPath("slow"), slow);
    HttpReply late404 = HttpReply::withStatus(404);
    late404.delayMs = 30;
    m_Server.setReply(serverPath("missing"), late404);

    ComposedTaskSpecification parent(2, nullptr, 1.0);
    // Each child gets the parent in its constructor and is also added with addSubTask. Each has
    // weight 0.5.
    auto *slowTask = new DownloadTaskSpecification(&m_Manager, "slow", kVersion, local("slow"),
                                                   -1, &parent, 0.5);
    auto *badTask = new DownloadTaskSpecification(&m_Manager, "missing", kVersion,
                                                  local("missing"), -1, &parent, 0.5);
    parent.addSubTask(slowTask);
    parent.addSubTask(badTask);
    Recorder rec(&parent);
    parent.execute();
    ASSERT_TRUE(runToEnd(rec));

    // The aborted sibling ends as FAILED, not CANCELED. It says "Abort downloading slow" and
    // leaves no file, and the parent emits canceled once.
    EXPECT_EQ(parent.m_State, TASK_FAILED);
    EXPECT_EQ(slowTask->m_State, TASK_FAILED);
    EXPECT_TRUE(rec.messages.contains("Abort downloading slow"));
    EXPECT_FALSE(QFile::exists(local("slow")));
    EXPECT_EQ(rec.canceled, 1);
}

TEST_F(DownloadTaskTest, UnwritableTargetFailsWithoutRequest)
{
    m_Server.setReply(serverPath("f"), HttpReply::ok("x"));
    DownloadTaskSpecification task(&m_Manager, "f", kVersion, local("no/such/dir/f"), -1,
                                   nullptr, 1.0);
    Recorder rec(&task);
    // Opening the target fails inside execute, so the state and the error are already set when
    // execute returns.
    task.execute();
    EXPECT_EQ(task.m_State, TASK_FAILED);
    EXPECT_EQ(rec.errors, QStringList{"Unable to create file " + local("no/such/dir/f") + " for saving"});
    // The spin gives a request time to go out, to show that none does.
    vxtest::spinFor(50);
    EXPECT_EQ(m_Server.requestCount(serverPath("f")), 0);
}

// Something removing the file between the last write and the end must not be reported as
// a completed download.
class VanishingDownload : public DownloadTaskSpecification
{
public:
    using DownloadTaskSpecification::DownloadTaskSpecification;
    void downloadFinished() override
    {
        // Removes the written file just before the base class handles the end of the transfer.
        // This imitates something else deleting it.
        m_File.remove();
        DownloadTaskSpecification::downloadFinished();
    }
};

TEST_F(DownloadTaskTest, MissingFileAtTheEndFails)
{
    m_Server.setReply(serverPath("f"), HttpReply::ok("content"));
    VanishingDownload task(&m_Manager, "f", kVersion, local("f"), -1, nullptr, 1.0);
    Recorder rec(&task);
    task.execute();
    ASSERT_TRUE(runToEnd(rec));
    // The task fails without emitting finished or the "finished" message.
    EXPECT_EQ(task.m_State, TASK_FAILED);
    EXPECT_EQ(rec.finished, 0);
    EXPECT_FALSE(rec.messages.contains("Downloading f finished"));
}

TEST_F(DownloadTaskTest, ResetAllowsAFreshRun)
{
    m_Server.setReply(serverPath("f"), HttpReply::withStatus(404));
    auto task = makeTask("f");
    Recorder rec(task.get());
    task->execute();
    ASSERT_TRUE(runToEnd(rec));
    ASSERT_EQ(task->m_State, TASK_FAILED);

    m_Server.setReply(serverPath("f"), HttpReply::ok("now here"));
    // reset returns the task to IDLE with no retries counted. The Recorder stays connected, so the
    // second run's finished signal is counted by the same recorder.
    task->reset();
    EXPECT_EQ(task->m_State, TASK_IDLE);
    EXPECT_EQ(task->m_Retries, 0);
    task->execute();
    ASSERT_TRUE(vxtest::waitUntil([&] { return rec.finished == 1; }));
    EXPECT_EQ(readLocal("f"), "now here");
}

// A file whose first attempt drops after 20000 of its 50000 bytes, served with validators.
const QByteArray kETag = "\"5f9e-c350\"";
const QByteArray kDate = "Mon, 01 Jan 2024 00:00:00 GMT";

HttpReply withValidators(HttpReply reply, const QByteArray &etag, const QByteArray &date)
{
    // An empty value leaves its header out, so "" means the reply carries no such validator.
    if (!etag.isEmpty())
        reply.headers << qMakePair(QByteArray("ETag"), etag);
    if (!date.isEmpty())
        reply.headers << qMakePair(QByteArray("Last-Modified"), date);
    return reply;
}

HttpReply droppedAt(const QByteArray &body, int at, const QByteArray &etag = kETag,
                    const QByteArray &date = kDate)
{
    // The reply is cut at `at` bytes of the body, sent in 5000-byte chunks, with the given
    // validators.
    HttpReply reply = withValidators(HttpReply::ok(body), etag, date);
    reply.chunkSize = 5000;
    reply.cut = HttpReply::Cut::Drop;
    reply.cutAfter = at;
    return reply;
}

struct ResumeCase {
    const char *name;
    HttpReply first;     // the attempt that breaks off
    HttpReply second;    // what the server has for the retry
    QByteArray range;    // the retry's Range ("" for none)
    QByteArray ifRange;  // the retry's If-Range
    QByteArray result;   // the file in the end
    // The total number of requests the server is expected to see.
    int requests;
};

class DownloadResumeTest : public DownloadTaskTest, public ::testing::WithParamInterface<ResumeCase>
{
};

// A retry asks for the rest of what it has, with the validator of what it has; the reply
// decides whether the kept bytes stay.
TEST_P(DownloadResumeTest, RetryContinuesOnlyWhatTheServerConfirms)
{
    const ResumeCase &c = GetParam();
    m_Server.addReply(serverPath("f"), c.first);
    m_Server.addReply(serverPath("f"), c.second);
    // For a retry after kept bytes were dropped: the file whole, as the server has it.
    m_Server.addReply(serverPath("f"), withValidators(HttpReply::ok(c.result), kETag, kDate));
    // The expected size is that of the file the task should end up with, which in some cases
    // differs from what the first attempt saw.
    auto task = makeTask("f", c.result.size());
    Recorder rec(task.get());
    task->execute();
    ASSERT_TRUE(runToEnd(rec));

    EXPECT_EQ(task->m_State, TASK_FINISHED) << qPrintable(rec.messages.join('|'));
    EXPECT_EQ(readLocal("f"), c.result);
    // m_Received counts the kept bytes as well as those fetched by the retry.
    EXPECT_EQ(task->m_Received, c.result.size()) << "figures count the whole file";
    const QList<vxtest::HttpRequest> requests = m_Server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].header("Range"), QByteArray()) << "nothing to continue at first";
    EXPECT_EQ(requests[1].header("Range"), c.range);
    EXPECT_EQ(requests[1].header("If-Range"), c.ifRange);
    // Asking for identity encoding keeps the Range offsets in step with the bytes stored on disk.
    EXPECT_EQ(requests.last().header("Accept-Encoding"), QByteArray("identity"));
    // After a successful end, neither the partial file nor its validator file is left.
    EXPECT_FALSE(QFile::exists(local("f.vxpart")));
    EXPECT_FALSE(QFile::exists(local("f.vxpart.validator")));
    // Progress may only drop when kept bytes are discarded, and then only to 0.0.
    for (int i = 1; i < rec.progress.size(); ++i) {
        if (rec.progress[i] < rec.progress[i - 1]) {
            EXPECT_EQ(rec.progress[i], 0.0) << "progress only falls back to a start from zero";
        }
    }
}

HttpReply partialFrom(const QByteArray &body, int first, const QByteArray &contentRange)
{
    // A 206 reply whose body starts at `first`. The Content-Range comes from the caller, so it can
    // disagree with what the retry asked for.
    HttpReply reply = withValidators(HttpReply::withStatus(206, body.mid(first)), kETag, kDate);
    reply.headers << qMakePair(QByteArray("Content-Range"), contentRange);
    return reply;
}

const QByteArray kBody = pattern(50000);
// Differs from kBody only in its first three bytes. Kept kBody bytes joined to the rest of
// kChanged would therefore match neither body.
const QByteArray kChanged = pattern(50000).replace(0, 3, "new");

// Cases with 2 requests accept the retry's reply, whether it continues the kept bytes or replaces
// them. A weak ETag is not used for If-Range, so the date is sent instead, and with no validator
// no Range is sent at all. Cases with 3 requests reject the retry's reply and fetch the whole file
// again: a file shorter than the kept 20000 bytes, a 206 that starts at 10000 instead of 20000, or
// a 206 that ends at 29999 instead of 49999.
INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadResumeTest,
    ::testing::Values(
        ResumeCase{"server_continues", droppedAt(kBody, 20000),
                   withValidators(HttpReply::ok(kBody), kETag, kDate), "bytes=20000-", kETag,
                   kBody, 2},
        ResumeCase{"last_modified_when_no_etag", droppedAt(kBody, 20000, "", kDate),
                   withValidators(HttpReply::ok(kBody), "", kDate), "bytes=20000-", kDate,
                   kBody, 2},
        ResumeCase{"weak_etag_falls_back_to_the_date", droppedAt(kBody, 20000, "W/\"x\"", kDate),
                   withValidators(HttpReply::ok(kBody), "W/\"x\"", kDate), "bytes=20000-", kDate,
                   kBody, 2},
        ResumeCase{"server_ignores_ranges", droppedAt(kBody, 20000),
                   [] {
                       HttpReply r = withValidators(HttpReply::ok(kBody), kETag, kDate);
                       // The server answers the ranged request with a full 200, so the task must
                       // drop the 20000 kept bytes and take the body from its start.
                       r.ignoresRanges = true;
                       return r;
                   }(),
                   "bytes=20000-", kETag, kBody, 2},
        ResumeCase{"file_changed_on_the_server", droppedAt(kBody, 20000),
                   withValidators(HttpReply::ok(kChanged), "\"other\"", kDate), "bytes=20000-",
                   kETag, kChanged, 2},
        ResumeCase{"no_validator_no_range", droppedAt(kBody, 20000, "", ""), HttpReply::ok(kBody),
                   "", "", kBody, 2},
        // The server's file shrank under the same validator: nothing past its end to send.
        ResumeCase{"range_not_satisfiable", droppedAt(kBody, 20000),
                   withValidators(HttpReply::ok(kBody.left(10000)), kETag, kDate),
                   "bytes=20000-", kETag, kBody.left(10000), 3},
        ResumeCase{"rest_from_the_wrong_place", droppedAt(kBody, 20000),
                   partialFrom(kBody, 10000, "bytes 10000-49999/50000"), "bytes=20000-", kETag,
                   kBody, 3},
        ResumeCase{"rest_that_stops_short", droppedAt(kBody, 20000),
                   partialFrom(kBody, 20000, "bytes 20000-29999/50000"), "bytes=20000-", kETag,
                   kBody, 3}),
    [](const auto &info) { return std::string(info.param.name); });

struct EndCase {
    const char *name;
    HttpReply afterDrop;  // what the first run's later attempts get
    // Brings the first run to its end in one of three ways: five failed attempts, a user cancel,
    // or destruction.
    std::function<void(DownloadTaskSpecification *task, Recorder &rec)> end;
};

class DownloadRestartTest : public DownloadTaskTest, public ::testing::WithParamInterface<EndCase>
{
};

// However a run ends, the bytes it had stay with their validator, and the next run of the
// same session (a new task for the same file) asks only for the rest.
TEST_P(DownloadRestartTest, NextRunContinuesTheKeptBytes)
{
    m_Server.addReply(serverPath("f"), droppedAt(kBody, 20000));
    m_Server.addReply(serverPath("f"), GetParam().afterDrop);
    {
        auto first = makeTask("f", kBody.size());
        Recorder rec(first.get());
        first->execute();
        GetParam().end(first.get(), rec);
        vxtest::spinFor(30);
    }
    // At least the 20000 bytes of the dropped attempt are kept. The trickling cases keep more, and
    // the final file must not exist yet.
    const qint64 kept = QFileInfo(local("f.vxpart")).size();
    ASSERT_GE(kept, 20000);
    EXPECT_FALSE(QFile::exists(local("f")));

    // Clears the request log, so requests()[0] below is the second task's first request.
    m_Server.clearRequests();
    m_Server.setReply(serverPath("f"), withValidators(HttpReply::ok(kBody), kETag, kDate));
    auto next = makeTask("f", kBody.size());
    Recorder rec(next.get());
    next->execute();
    qint64 done = 0, total = 0, speed = -1;
    // This first poll right after execute counts the kept bytes as done, but not as fetched in
    // this interval.
    poll(next.get(), &done, &total, &speed);
    EXPECT_EQ(done, kept) << "the kept bytes count as done";
    EXPECT_EQ(speed, 0) << "but not as fetched in this second";
    // For example, 20000 kept bytes give 0.5 × 20000 / 50000 = 0.2.
    EXPECT_DOUBLE_EQ(next->m_Progress, 0.5 * kept / kBody.size());
    ASSERT_TRUE(runToEnd(rec));

    EXPECT_EQ(next->m_State, TASK_FINISHED);
    EXPECT_EQ(readLocal("f"), kBody);
    ASSERT_EQ(m_Server.requests().size(), 1);
    // The only request of the second task continues exactly at the kept size.
    EXPECT_EQ(m_Server.requests()[0].header("Range"), "bytes=" + QByteArray::number(kept) + "-");
    EXPECT_TRUE(rec.messages.contains(QStringLiteral("Resuming f after %1 bytes").arg(kept)));
}

HttpReply trickling()
{
    HttpReply reply = withValidators(HttpReply::ok(kBody), kETag, kDate);
    reply.chunkSize = 1000;
    reply.chunkDelayMs = 20;
    return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DownloadRestartTest,
    ::testing::Values(
        EndCase{"failed_after_five_attempts", HttpReply::withStatus(500),
                [](DownloadTaskSpecification *, Recorder &rec) {
                    // The drop and the four 500 replies make five attempts, after which the task
                    // emits canceled.
                    ASSERT_TRUE(vxtest::waitUntil([&] { return rec.ends() > 0; }, 20000));
                    EXPECT_EQ(rec.canceled, 1);
                }},
        EndCase{"cancelled_by_the_user", trickling(),
                [](DownloadTaskSpecification *task, Recorder &) {
                    // Waits past 22000 bytes, so the retry has added bytes beyond the 20000 of the
                    // dropped attempt before the cancel.
                    ASSERT_TRUE(vxtest::waitUntil([&] { return task->m_Received > 22000; }));
                    task->cancel();
                }},
        // Destroyed mid-transfer, as by the end of the program.
        EndCase{"program_ended", trickling(),
                [](DownloadTaskSpecification *task, Recorder &) {
                    // Returns without cancelling; the task is destroyed at the end of the
                    // enclosing block while the transfer is still running.
                    ASSERT_TRUE(vxtest::waitUntil([&] { return task->m_Received > 22000; }));
                }}),
    [](const auto &info) { return std::string(info.param.name); });

// Bytes without the validator they came with cannot be told from another file's.
TEST_F(DownloadTaskTest, KeptBytesWithoutValidatorAreFetchedAgain)
{
    // Leaves kept bytes with no validator file beside them. The task must ignore them: its first
    // request has no Range, and the full body is written.
    writeLocal("f.vxpart", kChanged.left(20000));
    m_Server.setReply(serverPath("f"), withValidators(HttpReply::ok(kBody), kETag, kDate));
    auto task = makeTask("f", kBody.size());
    Recorder rec(task.get());
    task->execute();
    ASSERT_TRUE(runToEnd(rec));
    EXPECT_EQ(task->m_State, TASK_FINISHED);
    EXPECT_EQ(readLocal("f"), kBody);
    EXPECT_EQ(m_Server.requests()[0].header("Range"), QByteArray());
}

// Replies of a server elsewhere that gives up on a transfer: it closes the connection in
// order, and the client finds the head, the part of the body and the end together.
struct ClosedEarlyCase {
    const char *name;
    QMap<QByteArray, QByteArray> replies;  // by the request's Range
    QStringList messages;                  // said on the way
};

class DownloadClosedEarlyTest : public DownloadTaskTest, public ::testing::WithParamInterface<ClosedEarlyCase>
{
};

// A reply that ends before the length it announced (its Content-Length, or where its
// Content-Range ends when the body runs to the connection's end) broke off: its bytes are
// kept and the rest asked for, not handed on as the file. A body that announced nothing
// ends with the connection.
TEST_P(DownloadClosedEarlyTest, EndsOnlyWhereTheReplySaid)
{
    const ClosedEarlyCase &c = GetParam();
    // A server that sends the raw bytes mapped to each request's Range header, "" meaning no
    // Range.
    RawReplyServer server(c.replies);
    ASSERT_TRUE(server.isListening());
    // Points the updater at the raw server instead of the scripted one set up in SetUp.
    ASSERT_NO_FATAL_FAILURE(useServer(server.url(QStringLiteral("/img/"))));
    auto task = makeTask("f", 64);
    Recorder rec(task.get());
    task->execute();
    ASSERT_TRUE(runToEnd(rec));

    EXPECT_EQ(task->m_State, TASK_FINISHED) << qPrintable(rec.messages.join('|'));
    EXPECT_EQ(readLocal("f"), pattern(64));
    // Each part was asked for; the network library may ask for one again by itself.
    QList<QByteArray> asked = server.ranges();
    // Sorting and removing duplicates makes a repeated request for the same range harmless. QMap
    // keys come out sorted, so "" comes first.
    std::sort(asked.begin(), asked.end());
    asked.erase(std::unique(asked.begin(), asked.end()), asked.end());
    EXPECT_EQ(asked, c.replies.keys());
    for (const QString &message : c.messages)
        EXPECT_TRUE(rec.messages.contains(message)) << qPrintable(message + " not in " + rec.messages.join('|'));
}

QByteArray headOf(int status, QList<QByteArray> headers)
{
    // Each raw head carries the strong ETag, so the task has a validator to resume with.
    headers << "ETag: " + kETag;
    return RawReplyServer::head(status, headers);
}

// In the first case, each answer announces the full end but delivers only 16 bytes. The second
// answer's Content-Length and the third answer's Content-Range end show that they are short. The
// fourth completes the file at 64 bytes, after the task has said that it broke off after 48. In
// the second case, a body with no length ends with the connection and is accepted on a single
// request.
INSTANTIATE_TEST_SUITE_P(
    Replies, DownloadClosedEarlyTest,
    ::testing::Values(
        ClosedEarlyCase{"short_of_the_announced_length",
                        {{"", headOf(200, {"Content-Length: 64"}) + pattern(64).left(16)},
                         {"bytes=16-", headOf(206, {"Content-Length: 48", "Content-Range: bytes 16-63/64"})
                                           + pattern(64).mid(16, 16)},
                         {"bytes=32-", headOf(206, {"Content-Range: bytes 32-63/64"}) + pattern(64).mid(32, 16)},
                         {"bytes=48-", headOf(206, {"Content-Length: 16", "Content-Range: bytes 48-63/64"})
                                           + pattern(64).mid(48)}},
                        {"The transfer of f broke off after 48 of 64 bytes"}},
        ClosedEarlyCase{"body_to_the_end_of_the_connection", {{"", headOf(200, {}) + pattern(64)}}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
