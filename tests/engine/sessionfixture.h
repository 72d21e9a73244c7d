// A client bundle tree of its own and a private temp folder for tests of the engine and the
// window: the configuration believes it runs from the tree's update.app, and QDir::tempPath()
// points into the test's folder, so no test touches the real temp folder or another test.
#pragma once

#include "configuration.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace enginetest {

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString temp() const { return m_Root.path() + QStringLiteral("/tmp"); }
    // The client bundle's Contents folder, with a trailing "/".
    QString contents() const { return m_Root.path() + QStringLiteral("/Client.app/Contents/"); }
    QString sharedSupport() const { return contents() + QStringLiteral("SharedSupport"); }
    QString sessionFile() const { return sharedSupport() + QStringLiteral("/update.ini"); }

    static void write(const QString &path, const QByteArray &bytes = QByteArray());
    static QByteArray read(const QString &path);
    QString sessionValue(const QString &key) const;
    // Records a session of `version` in the session file.
    void recordSession(int version, const QString &dir);

    QTemporaryDir m_Root;
    QByteArray m_OldTmp;
    Configuration m_Configuration;
};

} // namespace enginetest
