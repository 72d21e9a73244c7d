/*
 * Builds and clears the fixture described in the header. SetUp creates the temp folder and
 * update.app's MacOS folder, points TMPDIR at the temp folder and the configuration's application
 * folder at update.app, then fills the configuration as a ready client of version number 7.
 * TearDown restores TMPDIR and clears the application folder. recordSession and sessionValue write
 * and read the "current" group of the session INI file.
 */
#include "sessionfixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace enginetest {

void SessionTest::SetUp()
{
    // A failed ASSERT returns from SetUp at once, so nothing below runs without a root folder.
    ASSERT_TRUE(m_Root.isValid());
    QDir().mkpath(temp());
    QDir().mkpath(sharedSupport() + QStringLiteral("/update.app/Contents/MacOS"));
    m_OldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp().toUtf8());
    // Proves QDir::tempPath() follows TMPDIR; otherwise the engine under test would use the real
    // temp folder.
    ASSERT_EQ(QDir::tempPath(), temp());
    Configuration::setApplicationDir(sharedSupport() + QStringLiteral("/update.app/Contents/MacOS"));
    m_Configuration.m_VersionNr = 7;
    m_Configuration.m_Version = QStringLiteral("3.7.0");
    m_Configuration.m_ClientType = QStringLiteral("client_macosx");
    m_Configuration.m_UpdateType = 1;
    m_Configuration.m_Ready = true;
}

void SessionTest::TearDown()
{
    Configuration::setApplicationDir(QString());
    // A variable that was not set before the test is unset again instead of being left set to an
    // empty value.
    if (m_OldTmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", m_OldTmp);
}

void SessionTest::write(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // This ASSERT returns only from write, so callers must wrap calls in ASSERT_NO_FATAL_FAILURE
    // for a failure here to stop the test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
    file.write(bytes);
}

QByteArray SessionTest::read(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty bytes, so this alone cannot tell an absent file
    // from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString SessionTest::sessionValue(const QString &key) const
{
    return QSettings(sessionFile(), QSettings::IniFormat).value(QStringLiteral("current/") + key).toString();
}

void SessionTest::recordSession(int version, const QString &dir)
{
    QDir().mkpath(dir);
    // QSettings writes these values to disk when it is destroyed at the end of the function, so a
    // read that comes after this call sees them.
    QSettings settings(sessionFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("current/version"), version);
    settings.setValue(QStringLiteral("current/dir"), dir);
    settings.setValue(QStringLiteral("current/vx3dir"), contents());
    settings.setValue(QStringLiteral("current/type"), QStringLiteral("client_macosx"));
}

} // namespace enginetest
