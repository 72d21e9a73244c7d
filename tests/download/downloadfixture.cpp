/*
 * Shared fixture for the download tests. SetUp checks that the scripted HTTP server is listening,
 * points the updater's image URL at the server's /img/ path through a temporary update.ini, and
 * fills the configuration with the scratch dir, version, update type and stream count. Recorder
 * connects lambdas to a task's signals and keeps everything it emits. runToEnd drives the event
 * loop until the first finished or canceled. The file helpers map names into the scratch dir, and
 * sha512Hex and pattern build digests and deterministic bodies.
 */
#include "downloadfixture.h"

#include "support/eventloop.h"

#include <QCryptographicHash>
#include <QFile>

namespace dltest {

Recorder::Recorder(TaskSpecification *task)
{
    // The lambdas capture this and the connections have no context object, so they last as long as
    // the task. The Recorder must therefore outlive every emission of the task it watches.
    QObject::connect(task, &TaskSpecification::message, [this](const QString &m) { messages << m; });
    QObject::connect(task, &TaskSpecification::error, [this](const QString &e) { errors << e; });
    QObject::connect(task, &TaskSpecification::updateProgress, [this](qreal p) { progress << p; });
    QObject::connect(task, &TaskSpecification::finished, [this] { ++finished; });
    QObject::connect(task, &TaskSpecification::canceled, [this] { ++canceled; });
}

void DownloadTest::SetUp()
{
    ASSERT_TRUE(m_Server.isListening());
    // ASSERT_NO_FATAL_FAILURE is needed because a failed ASSERT inside useServer only returns from
    // useServer. Without it, SetUp would go on with the wrong base URL.
    ASSERT_NO_FATAL_FAILURE(useServer(m_Server.url(QStringLiteral("/img/"))));
    m_Configuration.m_TempDir = m_Dir.path();
    m_Configuration.m_VersionNr = kVersion;
    m_Configuration.m_UpdateType = 1;
    m_Configuration.m_Streams = 6;
}

// The base URL comes from the alpha channel of the update.ini in the configuration folder,
// the one way the updater lets a run choose another image server.
void DownloadTest::useServer(const QUrl &base)
{
    // The directory is removed when the function returns, so getUpdateChannel must read the ini
    // while the variable still points at it.
    QTemporaryDir configDir;
    QFile ini(configDir.filePath(QStringLiteral("update.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Channel]\nalpha=" + base.toString().toUtf8() + "\n");
    ini.close();
    // The variable is set only around the one call, so later code never reads a directory that no
    // longer exists.
    qputenv("VX3_CONFIG_DIR", configDir.path().toUtf8());
    m_Configuration.getUpdateChannel();
    qunsetenv("VX3_CONFIG_DIR");
    ASSERT_EQ(Configuration::updateUrl(), base.toString());
}

QString DownloadTest::serverPath(const QString &name)
{
    // For example, serverPath("dir/file.bin") gives "/img/4711/dir/file.bin" with kVersion 4711.
    return QStringLiteral("/img/%1/%2").arg(kVersion).arg(name);
}

QByteArray DownloadTest::readLocal(const QString &name) const
{
    QFile file(local(name));
    // A missing or unreadable file yields an empty array, so the caller's comparison with the
    // expected body fails instead of the test aborting.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void DownloadTest::writeLocal(const QString &name, const QByteArray &data) const
{
    QFile file(local(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

bool DownloadTest::runToEnd(const Recorder &recorder, int timeoutMs)
{
    // Waits for the first finished or canceled signal. The extra 30 ms lets a duplicate end reach
    // the counters, so tests that expect exactly one end can catch a second.
    const bool ended = vxtest::waitUntil([&] { return recorder.ends() > 0; }, timeoutMs);
    vxtest::spinFor(30);  // a second end, if any, would show now
    return ended;
}

QString sha512Hex(const QByteArray &data)
{
    // Lower-case hex of the 64-byte digest, 128 characters.
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha512).toHex());
}

QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    return data;
}

} // namespace dltest
