// The version query against a real HTTP server: every way it can go wrong must end in exactly
// one answer, an empty map, and leave no thread behind.
#include "replies.h"
#include "support/eventloop.h"
#include "support/httptestserver.h"
#include "httpdownloader.h"
#include "updatechecker.h"
#include "updateserver_client/versions.h"

#include <QPointer>
#include <QTcpServer>
#include <gtest/gtest.h>

using vxtest::HttpReply;

namespace {

// The path every test serves its reply at and queries. The refused-connection test writes the same
// path into its URL by hand.
const QString kPath = QStringLiteral("/vx3-client-2");

// Keeps the answers outside the checker so they outlive it. query does not return until the
// checker is gone, so the lambda's reference to these answers never outlives them.
struct Answers {
    QList<UpdateVersions> received;
};

// Starts one query at `url` and returns every answer it gave before it deleted itself.
QList<UpdateVersions> query(const QUrl &url)
{
    Answers answers;
    // The checker has no parent, so only its own deletion can end it, and the test expects it to
    // delete itself. The QPointer turns null at that moment, which is how the wait below sees that
    // the query ended.
    QPointer<UpdateChecker> checker = new UpdateChecker(nullptr, url);
    QObject::connect(checker, &UpdateChecker::update_available,
                     [&answers](const UpdateVersions &v) { answers.received.append(v); });
    checker->check();
    // Gives the query up to 10000 ms to end. A query that never ends fails here, and whatever it
    // answered so far is still returned.
    EXPECT_TRUE(vxtest::waitUntil([&] { return checker.isNull(); }, 10000)) << "checker never finished";
    // Runs the event loop 50 ms longer so that a second, late answer is still collected and fails
    // the callers' size checks.
    vxtest::spinFor(50);
    return answers.received;
}

// gtest builds a new fixture for each test, so each test starts with a fresh server and no
// leftover replies or request log.
class UpdateCheckerTest : public ::testing::Test {
protected:
    vxtest::HttpTestServer server;
};

TEST_F(UpdateCheckerTest, GoodReplyGivesEveryChannelWithItsNumberAsText)
{
    // The protoc-encoded reply must give one answer holding three channels, each mapped to its
    // number as text and its version name.
    server.setReply(kPath, HttpReply::ok(replies::encodedByProtoc()));
    const QList<UpdateVersions> answers = query(server.url(kPath));
    ASSERT_EQ(answers.size(), 1);
    const UpdateVersions &v = answers.first();
    EXPECT_EQ(v.size(), 3);
    EXPECT_EQ(v.value("stable"), qMakePair(QString("12345"), QString("3.5.3")));
    EXPECT_EQ(v.value("beta"), qMakePair(QString("12400"), QString("3.6.0 beta 1")));
    EXPECT_EQ(v.value("alpha").second, QString::fromUtf8("3.7.0 \xce\xb1"));

    // The checker must send exactly one request, and it must be a GET.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().method, QByteArray("GET"));
}

TEST_F(UpdateCheckerTest, RepeatedChannelNameKeepsTheFirstValues)
{
    voxtrel::update::Versions message;
    // This is the field that missingRequiredField leaves out, so this message is complete apart
    // from the repeated channel.
    message.set_licenseagreementid(1);
    replies::addChannel(message, "beta", 300, "3.0");
    replies::addChannel(message, "stable", 100, "1.0");
    // "beta" comes a second time with other values. The single answer must hold 2 entries, and
    // beta must keep 300 / "3.0".
    replies::addChannel(message, "beta", 999, "9.9");
    server.setReply(kPath, HttpReply::ok(replies::serialized(message)));
    const QList<UpdateVersions> answers = query(server.url(kPath));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(answers.first().size(), 2);
    EXPECT_EQ(answers.first().value("beta"), qMakePair(QString("300"), QString("3.0")));
}

// Builds a well-formed reply with one channel but no licence agreement id. The failure cases
// expect it to give the empty answer.
QByteArray missingRequiredField()
{
    voxtrel::update::Versions message;
    replies::addChannel(message, "stable", 100, "1.0");
    return replies::serialized(message);
}

TEST_F(UpdateCheckerTest, FailuresAllEndAsOneEmptyAnswer)
{
    HttpReply dropped = HttpReply::ok(replies::encodedByProtoc());
    dropped.cut = HttpReply::Cut::Drop;
    // The server drops the connection partway through the body, at a cutAfter of 5.
    dropped.cutAfter = 5;
    // Still a valid message (the licence field repeated over and over), only far too long.
    QByteArray huge = replies::encodedByProtoc();
    // Grows the body 8192 bytes at a time until it is larger than HTTPDownloader::kMaxReplyBytes.
    while (huge.size() <= HTTPDownloader::kMaxReplyBytes)
        huge += QByteArray("\x08\x07").repeated(4096);
    voxtrel::update::DecodedVersions decoded;
    // Checks that the oversized body still parses, so its empty answer can only come from the size
    // limit.
    ASSERT_EQ(voxtrel::update::parseVersions(huge.constData(), huge.size(), decoded), voxtrel::update::PARSE_OK);
    HttpReply oversized = HttpReply::ok(huge);
    // A 302 pointing to /elsewhere, which serves a good reply. Following it would give a non-empty
    // answer and a request on /elsewhere.
    HttpReply redirect = HttpReply::withStatus(302);
    redirect.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
    server.setReply("/elsewhere", HttpReply::ok(replies::encodedByProtoc()));

    struct Case {
        const char *what;
        HttpReply reply;
    };
    const Case cases[] = {
        {"missing required field", HttpReply::ok(missingRequiredField())},
        {"404", HttpReply::withStatus(404, replies::encodedByProtoc())},
        {"500", HttpReply::withStatus(500)},
        {"redirect is not followed", redirect},
        {"empty body", HttpReply::ok(QByteArray())},
        {"connection dropped mid-body", dropped},
        {"reply too large to be an answer", oversized},
    };
    // Each case replaces the reply at kPath and starts a fresh query. Every case must end in
    // exactly one answer, and that answer must be empty.
    for (const Case &c : cases) {
        server.setReply(kPath, c.reply);
        const QList<UpdateVersions> answers = query(server.url(kPath));
        ASSERT_EQ(answers.size(), 1) << c.what;
        EXPECT_TRUE(answers.first().isEmpty()) << c.what;
    }
    // Proves the redirect was never followed, not even by a request whose result was thrown away.
    EXPECT_EQ(server.requestCount("/elsewhere"), 0);
}

// A server that goes silent ends the query with the empty answer, so the window can say the
// server failed; one that keeps trickling within the limit is waited for.
TEST_F(UpdateCheckerTest, SilentServerEndsTheQueryAndATrickleDoesNot)
{
    // Twenty chunk gaps long: a trickle is told from silence even on a machine so busy that
    // the test's own server is late by several gaps.
    HTTPDownloader::setStallTimeout(2000);
    HttpReply stalled = HttpReply::ok(replies::encodedByProtoc());
    stalled.cut = HttpReply::Cut::Stall;
    // The server sends part of the body and then goes silent, past the 2000 ms stall timeout.
    stalled.cutAfter = 3;
    HttpReply silentStart = HttpReply::ok(replies::encodedByProtoc());
    // Nothing at all arrives for 5000 ms, which is longer than the 2000 ms timeout.
    silentStart.delayMs = 5000;
    HttpReply trickle = HttpReply::ok(replies::encodedByProtoc());
    trickle.chunkSize = 2;
    // Sends 2 bytes every 100 ms: the body takes long, but no gap comes near 2000 ms.
    trickle.chunkDelayMs = 100;
    const struct {
        const char *what;
        HttpReply reply;
        bool answered;
    } cases[] = {
        {"stall mid-body", stalled, false},
        {"no status line", silentStart, false},
        {"slow but steady", trickle, true},
    };
    for (const auto &c : cases) {
        server.setReply(kPath, c.reply);
        const QList<UpdateVersions> answers = query(server.url(kPath));
        ASSERT_EQ(answers.size(), 1) << c.what;
        // An empty map means the query gave up; only the trickle may give real versions.
        EXPECT_EQ(!answers.first().isEmpty(), c.answered) << c.what;
    }
    // Puts the stall timeout back to 15000 ms for the tests that follow.
    HTTPDownloader::setStallTimeout(15000);
}

TEST_F(UpdateCheckerTest, RefusedConnectionGivesAnEmptyAnswer)
{
    QTcpServer closed;
    // Port 0 lets the system pick a free port. Closing it at once leaves a known port with no
    // listener, so the connection is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    const QList<UpdateVersions> answers = query(QUrl(QStringLiteral("http://127.0.0.1:%1/vx3-client-2").arg(port)));
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers.first().isEmpty());
}

TEST_F(UpdateCheckerTest, OwnerGoingAwayStopsAQueryTheServerNeverAnswers)
{
    HttpReply stall = HttpReply::ok(replies::encodedByProtoc());
    stall.cut = HttpReply::Cut::Stall;
    stall.cutAfter = 3;
    server.setReply(kPath, stall);

    auto *owner = new QObject;
    // Parenting the checker to owner means Qt deletes it when owner is deleted.
    QPointer<UpdateChecker> checker = new UpdateChecker(owner, server.url(kPath));
    bool answered = false;
    QObject::connect(checker, &UpdateChecker::update_available, [&answered] { answered = true; });
    checker->check();
    // Waits until the request has reached the server, so the query is in flight when owner goes.
    ASSERT_TRUE(vxtest::waitUntil([&] { return server.requestCount(kPath) == 1; }));
    vxtest::spinFor(100);
    delete owner;
    // Deleting the parent deletes the child at once, so the QPointer is already null.
    EXPECT_TRUE(checker.isNull());
    vxtest::spinFor(100);
    // Once destroyed, the checker must not send an answer, not even the empty one.
    EXPECT_FALSE(answered);
}

TEST(VersionForChannel, PicksTheEntryOfTheChannelNumber)
{
    UpdateVersions v;
    v["stable"] = qMakePair(QString("1"), QString("a"));
    v["beta"] = qMakePair(QString("2"), QString("b"));
    v["alpha"] = qMakePair(QString("3"), QString("c"));
    const struct {
        int channel;
        QString number;
    } cases[] = {{0, "1"}, {1, "2"}, {2, "3"}, {3, ""}, {-1, ""}};
    for (const auto &c : cases)
        EXPECT_EQ(UpdateChecker::versionForChannel(v, c.channel).first, c.number) << c.channel;
    v.remove("beta");
    // A known channel number whose entry is missing gives a pair of null strings.
    EXPECT_EQ(UpdateChecker::versionForChannel(v, 1), qMakePair(QString(), QString()));
}

// The local override is for a server on this machine only: any other host, scheme or a
// malformed value leaves the built-in URL in force.
TEST(DefaultServerUrl, LocalOverrideAcceptsLoopbackOnly)
{
    // Reads the built-in URL with the variable unset. Each rejected value must fall back to
    // exactly this URL.
    const QUrl builtIn = [] {
        qunsetenv("VX3_LOCAL_VERSION_SERVER");
        return UpdateChecker::defaultServerUrl();
    }();
    const struct {
        const char *value;
        bool taken;
    } cases[] = {
        {"http://127.0.0.1:8080/vx3-client-2", true},
        {"http://localhost:9/vx3-client-2", true},
        {"http://[::1]:8080/vx3-client-2", true},
        {"http://127.0.0.1.example.com/vx3-client-2", false},
        {"http://192.168.1.5/vx3-client-2", false},
        {"https://127.0.0.1:8443/vx3-client-2", true},
        {"https://localhost/vx3-client-2", true},
        {"https://updates.voxtrel.example/vx3-client-2", false},
        {"ftp://127.0.0.1/vx3-client-2", false},
        {"file:///tmp/vx3-client-2", false},
        {"http://127.0.0.1:bad/x", false},
        {"", false},
    };
    for (const auto &c : cases) {
        qputenv("VX3_LOCAL_VERSION_SERVER", c.value);
        // Loopback hosts over http or https are taken as they stand. Any other host, scheme or
        // malformed value gives the built-in URL.
        EXPECT_EQ(UpdateChecker::defaultServerUrl(), c.taken ? QUrl(c.value) : builtIn) << c.value;
    }
    // Unsets the variable so that later tests see the built-in URL.
    qunsetenv("VX3_LOCAL_VERSION_SERVER");
}

} // namespace
