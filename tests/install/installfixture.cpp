/*
 * Builds a scratch client installation for the install tests: the constructor makes
 * Client.app/Contents under m_Root as the install dir and voxtrel_temp_0 beside it as the session
 * temp dir, and points m_Config at both. The file helpers write installed files, or produce
 * delivered files in the temp dir with zlib or the external tool, and return the ReplaceEntry that
 * describes them. runToEnd drives a task until it leaves TASK_IDLE and TASK_RUNNING, and collects
 * its messages along the way. ImmutablePath sets chattr +i for its lifetime and clears it again
 * when destroyed.
 */
#include "installfixture.h"

#include "support/eventloop.h"
#include "taskspecification.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <zlib.h>

ImmutablePath::ImmutablePath(const QString &path) : m_Path(path)
{
    // m_Active is true only when chattr exits with 0. Callers check active() and may skip the
    // test, because without the flag root can still rename the file.
    m_Active = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), m_Path}) == 0;
}

ImmutablePath::~ImmutablePath()
{
    // -i runs only if +i succeeded, so a path that was never made immutable is left alone.
    if (m_Active)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_Path});
}

InstallTest::InstallTest()
{
    // The trailing slash lets installed() append a relative path directly. m_TempDir has no
    // trailing slash, so temp() inserts one.
    m_InstallDir = m_Root.path() + "/Client.app/Contents/";
    QDir().mkpath(m_InstallDir);
    QDir().mkpath(m_Root.path() + "/voxtrel_temp_0");
    m_Config.m_UpdateType = 1;
    m_Config.m_VersionNr = 4711;
    m_Config.m_TempDir = m_Root.path() + "/voxtrel_temp_0";
    m_Config.m_InstallDir = m_InstallDir;
}

QString InstallTest::installed(const QString &relative) const
{
    return m_InstallDir + relative;
}

QString InstallTest::temp(const QString &relative) const
{
    return m_Config.m_TempDir + "/" + relative;
}

// Installed files carry a modification time well in the past, so a file written anew
// during the test can never match it by chance.
void InstallTest::install(const QString &relative, const QByteArray &content, unsigned mode)
{
    writeFile(installed(relative), content, mode);
    // setFileTime needs an open file, so the file is reopened after writeFile has already set its
    // content and mode.
    QFile file(installed(relative));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(QDateTime::fromSecsSinceEpoch(1500000000), QFileDevice::FileModificationTime);
}

ReplaceEntry InstallTest::plainFile(const QString &path, const QByteArray &content, unsigned mode)
{
    // The entry carries only a section and a name: no hash, size or targetName. The delivered file
    // sits under that name in the temp dir with the given mode.
    writeFile(temp(path), content, mode);
    ReplaceEntry entry;
    entry.section = "client";
    entry.name = path;
    return entry;
}

ReplaceEntry InstallTest::packedFile(const QString &target, const QByteArray &content)
{
    // The unpacked content goes to temp/plain/<target>, and the tool packs it into
    // temp/<target>._lzma2_. The hash and size describe the unpacked content.
    const QString plain = temp("plain/" + target);
    writeFile(plain, content);
    ReplaceEntry entry;
    entry.section = "client";
    entry.name = target + "._lzma2_";
    entry.hash = sha512(content);
    entry.size = quint64(content.size());
    entry.targetName = target;
    QDir().mkpath(QFileInfo(temp(entry.name)).path());
    EXPECT_TRUE(runTool({"pack", plain, temp(entry.name)}));
    return entry;
}

ReplaceEntry InstallTest::gzipFile(const QString &target, const QByteArray &content)
{
    ReplaceEntry entry;
    entry.section = "client";
    entry.name = target + ".gz";
    entry.hash = sha512(content);
    entry.size = quint64(content.size());
    entry.targetName = target;
    QDir().mkpath(QFileInfo(temp(entry.name)).path());
    gzFile out = gzopen(temp(entry.name).toUtf8().constData(), "wb");
    EXPECT_NE(out, nullptr);
    gzwrite(out, content.constData(), unsigned(content.size()));
    gzclose(out);
    return entry;
}

ReplaceEntry InstallTest::patchFile(const QString &target, const QByteArray &oldContent,
                                    const QByteArray &newContent)
{
    const QString oldPlain = temp("plain/" + target + ".old");
    const QString newPlain = temp("plain/" + target + ".new");
    writeFile(oldPlain, oldContent);
    writeFile(newPlain, newContent);
    ReplaceEntry entry;
    entry.section = "client";
    entry.name = target + "._lzma2_";
    entry.hash = sha512(newContent);
    entry.size = quint64(newContent.size());
    entry.targetName = target;
    // Only the patch is written, to temp/<target>_patch_. Nothing is created under entry.name
    // here.
    entry.patchName = target + "_patch_";
    QDir().mkpath(QFileInfo(temp(entry.patchName)).path());
    EXPECT_TRUE(runTool({"make", oldPlain, newPlain, temp(entry.patchName)}));
    return entry;
}

QStringList InstallTest::runToEnd(TaskSpecification *task, int timeoutMs)
{
    QStringList messages;
    // The connection is made before execute(), so messages sent while execute() runs are also
    // collected.
    QObject::connect(task, &TaskSpecification::message, [&messages](const QString &m) { messages << m; });
    task->execute();
    // Waits for any end state (finished, failed or canceled). On timeout it records a failure but
    // still returns the messages so far.
    EXPECT_TRUE(vxtest::waitUntil(
        [task] { return task->m_State != TASK_IDLE && task->m_State != TASK_RUNNING; },
        timeoutMs))
        << "task did not end";
    // Removes every receiver of the task's message signal, including any connection the caller
    // made.
    QObject::disconnect(task, &TaskSpecification::message, nullptr, nullptr);
    return messages;
}

QString InstallTest::sha512(const QByteArray &content)
{
    // The digest is returned as lowercase hex text, 128 characters long.
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha512).toHex());
}

QByteArray InstallTest::readFile(const QString &path)
{
    QFile file(path);
    // A missing file and an empty file both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void InstallTest::writeFile(const QString &path, const QByteArray &content, unsigned mode)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << qPrintable(path);
    file.write(content);
    file.close();
    // chmod runs after close and sets the exact mode, whatever the umask applied when the file was
    // created.
    ASSERT_EQ(chmod(QFile::encodeName(path).constData(), mode), 0);
}

unsigned InstallTest::modeOf(const QString &path)
{
    struct stat st;
    // lstat reports a symlink's own mode. The 07777 mask keeps the permission bits together with
    // setuid, setgid and sticky, and a missing path gives 0.
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool InstallTest::runTool(const QStringList &arguments)
{
    QProcess process;
    process.start(VXPATCH_TOOL, arguments);
    // No time limit: a busy machine makes the tool slow, not wrong; ctest ends a hang.
    const bool ok = process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
    EXPECT_TRUE(ok) << qPrintable(arguments.join(' ')) << ": "
                    << process.readAllStandardError().constData();
    return ok;
}

QByteArray InstallTest::release(int version, int size)
{
    QByteArray data;
    data.reserve(size);
    for (int i = 0; i < size; ++i)
        data += char((i * 131 + i / 251 + (i % 997 == 0 ? version : 0)) & 0xff);
    data += "release " + QByteArray::number(version);
    return data;
}
