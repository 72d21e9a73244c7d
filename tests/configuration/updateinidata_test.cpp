// The session record in update.ini: only a complete record whose folder still exists counts,
// and writing it never disturbs the other groups of the file.
#include "configenv.h"
#include "updateinidata.h"

#include <QDir>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

// The fixture creates a real session folder so that a record's dir can name a folder that exists.
class SessionRecordTest : public ::testing::Test {
protected:
    SessionRecordTest()
    {
        sessionDir = env.tempDir() + "/voxtrel_temp_3";
        QDir().mkpath(sessionDir);
    }

    // The record file sits in the environment's shared support folder.
    QString iniPath() const { return env.sharedSupport() + "/update.ini"; }

    // A full [current] group with the given version, dir and type and a fixed vx3dir.
    QByteArray record(const QByteArray &version, const QString &dir, const QByteArray &type) const
    {
        return "[current]\nversion=" + version + "\ndir=" + dir.toUtf8() + "\nvx3dir=/Client.app/Contents/\ntype="
            + type + "\n";
    }

    ConfigEnv env;
    QString sessionDir;
};

TEST_F(SessionRecordTest, OnlyACompleteRecordWithAnExistingFolderIsValid)
{
    const struct {
        const char *what;
        QByteArray content;
        bool valid;
    } cases[] = {
        {"complete", record("12345", sessionDir, "client_macosx"), true},
        {"vx3dir may be empty", "[current]\nversion=7\ndir=" + sessionDir.toUtf8() + "\ntype=update_macosx\n", true},
        {"version is text", record("abc", sessionDir, "client_macosx"), false},
        {"version missing", "[current]\ndir=" + sessionDir.toUtf8() + "\ntype=client_macosx\n", false},
        {"type empty", record("1", sessionDir, ""), false},
        {"dir empty", record("1", QString(), "client_macosx"), false},
        {"dir vanished", record("1", env.tempDir() + "/voxtrel_temp_99", "client_macosx"), false},
        {"other group only", "[Channel]\nbeta=true\n", false},
        {"no file", QByteArray(), false},
    };
    for (const auto &c : cases) {
        // Removing the file first keeps one row's record from leaking into the next.
        QFile::remove(iniPath());
        // A null QByteArray marks the "no file" row; every other row writes its content.
        if (!c.content.isNull())
            ConfigEnv::write(iniPath(), c.content);
        // Sentinel values: a rejected record must leave each checked output untouched.
        int version = -1;
        QString type = "untouched";
        QString dir = "untouched";
        QString vx3dir = "untouched";
        EXPECT_EQ(UpdateIniData::get(&version, &type, &dir, &vx3dir), c.valid) << c.what;
        if (!c.valid) {
            EXPECT_EQ(version, -1) << c.what;
            EXPECT_EQ(type, QString("untouched")) << c.what;
            EXPECT_EQ(dir, QString("untouched")) << c.what;
        }
    }
}

TEST_F(SessionRecordTest, NullOutputsAreSkipped)
{
    ConfigEnv::write(iniPath(), record("12345", sessionDir, "client_macosx"));
    QString dir;
    // Null pointers skip only the output; the record is still validated and the call still reports
    // it valid.
    ASSERT_TRUE(UpdateIniData::get(nullptr, nullptr, &dir, nullptr));
    EXPECT_EQ(dir, sessionDir);
    int version = 0;
    ASSERT_TRUE(UpdateIniData::get(&version, nullptr, nullptr, nullptr));
    EXPECT_EQ(version, 12345);
}

TEST_F(SessionRecordTest, ModifyWritesTheRecordAndKeepsOtherGroups)
{
    // A file that already holds other groups and an older record; modify must replace only
    // [current].
    ConfigEnv::write(iniPath(), "[Channel]\nalpha=http://a.example/\n\n[update]\nproxy=http://p.example:3128\nstreams=2\n"
                                "\n[current]\nversion=1\ndir=/old\nvx3dir=/old/\ntype=update_macosx\n");
    ASSERT_TRUE(UpdateIniData::modify(500, sessionDir, "/Client.app/Contents/", "client_macosx"));

    QSettings settings(iniPath(), QSettings::IniFormat);
    EXPECT_EQ(settings.value("Channel/alpha").toString(), QString("http://a.example/"));
    EXPECT_EQ(settings.value("update/proxy").toString(), QString("http://p.example:3128"));
    EXPECT_EQ(settings.value("update/streams").toInt(), 2);

    int version = 0;
    QString type, dir, vx3dir;
    ASSERT_TRUE(UpdateIniData::get(&version, &type, &dir, &vx3dir));
    EXPECT_EQ(version, 500);
    EXPECT_EQ(type, QString("client_macosx"));
    EXPECT_EQ(dir, sessionDir);
    EXPECT_EQ(vx3dir, QString("/Client.app/Contents/"));
}

TEST_F(SessionRecordTest, ModifyCreatesTheFileAndReportsAnUnwritableOne)
{
    // modify creates a missing file, and a get with every output null still reports the new record
    // valid.
    ASSERT_TRUE(UpdateIniData::modify(9, sessionDir, QString(), "update_macosx"));
    EXPECT_TRUE(UpdateIniData::get(nullptr, nullptr, nullptr, nullptr));

    QFile::remove(iniPath());
    // A folder at the file's path makes writing fail, so modify must report false.
    QDir().mkpath(iniPath()); // a folder where the file should be cannot be written
    EXPECT_FALSE(UpdateIniData::modify(9, sessionDir, QString(), "update_macosx"));
}

TEST_F(SessionRecordTest, TempIniCarriesTheSessionAsAClientUpdate)
{
    // The source record is typed update_macosx; the copy beside the new updater must carry the
    // same version, dir and vx3dir but type client_macosx.
    ConfigEnv::write(iniPath(), record("321", sessionDir, "update_macosx"));
    const QString target = sessionDir + "/SharedSupport";
    QDir().mkpath(target);
    ASSERT_TRUE(UpdateIniData::modifyTempIni(target));

    QSettings settings(target + "/update.ini", QSettings::IniFormat);
    EXPECT_EQ(settings.value("current/version").toInt(), 321);
    EXPECT_EQ(settings.value("current/dir").toString(), sessionDir);
    EXPECT_EQ(settings.value("current/vx3dir").toString(), QString("/Client.app/Contents/"));
    EXPECT_EQ(settings.value("current/type").toString(), QString("client_macosx"));
}

// The new updater reads its channel and proxy from the file beside itself; without them an
// alpha or proxied installation would fetch step two from the wrong place.
TEST_F(SessionRecordTest, TempIniCarriesChannelAndNetworkSettings)
{
    // Channel and update groups follow the record in the source file and must be copied too.
    ConfigEnv::write(iniPath(), record("321", sessionDir, "update_macosx")
                                    + "[Channel]\nalpha=http://alpha.voxtrel.example/img/\nalphaRevno=321\n"
                                      "[update]\nproxy=http://proxy.example:8080\nstreams=2\n");
    const QString target = sessionDir + "/SharedSupport";
    QDir().mkpath(target);
    ASSERT_TRUE(UpdateIniData::modifyTempIni(target));

    QSettings settings(target + "/update.ini", QSettings::IniFormat);
    EXPECT_EQ(settings.value("Channel/alpha").toString(), QString("http://alpha.voxtrel.example/img/"));
    EXPECT_EQ(settings.value("Channel/alphaRevno").toInt(), 321);
    EXPECT_EQ(settings.value("update/proxy").toString(), QString("http://proxy.example:8080"));
    EXPECT_EQ(settings.value("update/streams").toInt(), 2);
    EXPECT_EQ(settings.value("current/type").toString(), QString("client_macosx"));
}

TEST_F(SessionRecordTest, TempIniNeedsAValidRecord)
{
    // Version "x" makes the record invalid, so modifyTempIni must fail and leave no file at the
    // target.
    ConfigEnv::write(iniPath(), record("x", sessionDir, "update_macosx"));
    const QString target = sessionDir + "/SharedSupport";
    QDir().mkpath(target);
    EXPECT_FALSE(UpdateIniData::modifyTempIni(target));
    EXPECT_FALSE(QFile::exists(target + "/update.ini"));
}

} // namespace
