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
    const ToolRun run = vxrelease({"versions", "--license", "7", reply, "stable=2:3.0.2 (demo)",
                                   "beta=3:3.1-beta", "alpha=40:"});
    ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
    const QByteArray bytes = readAll(reply);
    voxtrel::update::DecodedVersions decoded;
    ASSERT_EQ(voxtrel::update::parseVersions(bytes.constData(), bytes.size(), decoded), 0);
    EXPECT_EQ(decoded.licenseAgreementId, 7);
    EXPECT_EQ(decoded.channelNames, (std::vector<std::string>{"stable", "beta", "alpha"}));
    EXPECT_EQ(decoded.versionNumber("stable"), 2);
    EXPECT_EQ(decoded.versionString("stable"), "3.0.2 (demo)");
    EXPECT_EQ(decoded.versionNumber("alpha"), 40);
    EXPECT_EQ(decoded.versionString("alpha"), "");
}

TEST_F(ReleaseTest, VersionsRejectsMalformedChannelsWithoutWriting)
{
    for (const char *word : {"stable", "stable=0:x", "stable=two:x", "=2:x", "stable=2"}) {
        const ToolRun run = vxrelease({"versions", path("reply"), "beta=3:b", word});
        EXPECT_EQ(run.exitCode, 2) << word;
        EXPECT_FALSE(QFile::exists(path("reply"))) << word;
    }
}

} // namespace
