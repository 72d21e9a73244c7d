/*
 * Drives `vxrelease versions`. The first test reads the written reply back with the updater's
 * parseVersions and compares license, channels, numbers and texts. The second checks that each
 * malformed or unknown channel word gives exit code 2, the expected reason on stderr, and no reply
 * file.
 */
#include "releasefixture.h"

#include "updateserver_client/versions.h"

#include <QFile>

using namespace releasetest;

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The written reply is what the updater's own reader decodes, texts with spaces included.
TEST_F(ReleaseTest, VersionsReplyReadsBackWithTheUpdatersReader)
{
    const QString reply = path("vx3-client-2");
    // "alpha=40:" has an empty text after the colon, which is accepted and reads back as an empty
    // string.
    const ToolRun run = vxrelease({"versions", "--license", "7", reply, "stable=2:3.0.2 (demo)",
                                   "beta=3:3.1-beta", "alpha=40:"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QByteArray bytes = readAll(reply);
    voxtrel::update::DecodedVersions decoded;
    // parseVersions returns 0 when the reply decodes.
    ASSERT_EQ(voxtrel::update::parseVersions(bytes.constData(), bytes.size(), decoded), 0);
    EXPECT_EQ(decoded.licenseAgreementId, 7);
    // Channel names come back in the order they were given on the command line.
    EXPECT_EQ(decoded.channelNames, (std::vector<std::string>{"stable", "beta", "alpha"}));
    EXPECT_EQ(decoded.versionNumber("stable"), 2);
    EXPECT_EQ(decoded.versionString("stable"), "3.0.2 (demo)");
    EXPECT_EQ(decoded.versionNumber("alpha"), 40);
    EXPECT_EQ(decoded.versionString("alpha"), "");
}

// A word that is not a channel of the updater's is refused with the reason, and nothing is
// written: a misspelt channel would reach no one.
TEST_F(ReleaseTest, VersionsRejectsMalformedChannelsWithoutWriting)
{
    const struct {
        const char *word;
        const char *reason;
    } cases[] = {
        {"stable", "is not CHANNEL=NUMBER:TEXT"},
        {"stable=0:x", "is not CHANNEL=NUMBER:TEXT"},
        {"stable=two:x", "is not CHANNEL=NUMBER:TEXT"},
        {"=2:x", "is not CHANNEL=NUMBER:TEXT"},
        {"stable=2", "is not CHANNEL=NUMBER:TEXT"},
        {"stabel=3:3.0.3", "no updater asks for the channel \"stabel\"; the channels are stable, beta, alpha"},
        {"Stable=3:3.0.3", "no updater asks for the channel \"Stable\""},
        {"beta=4:again", "the channel beta is given twice"},
    };
    for (const auto &c : cases) {
        // A valid beta word comes first in every run, so the "beta=4:again" case is a duplicate.
        // The same reply path is reused because no run may create it.
        const ToolRun run = vxrelease({"versions", path("reply"), "beta=3:b", c.word});
        EXPECT_EQ(run.exitCode, 2) << c.word;
        EXPECT_TRUE(run.err.contains(c.reason)) << c.word << ": " << run.err.toStdString();
        EXPECT_FALSE(QFile::exists(path("reply"))) << c.word;
    }
}

} // namespace
