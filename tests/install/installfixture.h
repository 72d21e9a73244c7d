// A real client installation in a scratch folder, a session temp dir beside it, and the
// delivered files an update brings, made with the release tool (containers, ensemble
// patches) and zlib (gzip) exactly as the release side makes them.
#pragma once

#include "configuration.h"
#include "updatelists.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

class TaskSpecification;

// Stands in for a task as the receiver of undo warnings, which are sent by the name of the
// `message` signal, and keeps them.
class MessageLog : public QObject
{
    Q_OBJECT

public:
    MessageLog()
    {
        connect(this, &MessageLog::message, this, [this](const QString &m) { m_Texts << m; });
    }

    QStringList m_Texts;

signals:
    void message(QString text);
};

// Makes a file or folder immutable for its lifetime (chattr +i), the one way to keep root, as
// the tests run here, from renaming, linking or writing it (or entries inside a folder).
class ImmutablePath
{
public:
    explicit ImmutablePath(const QString &path);
    ~ImmutablePath();
    bool active() const { return m_Active; }

private:
    QString m_Path;
    bool m_Active = false;
};

class InstallTest : public ::testing::Test
{
public:
    InstallTest();

    QString installed(const QString &relative) const;
    QString temp(const QString &relative) const;
    void install(const QString &relative, const QByteArray &content, unsigned mode = 0644);

    // Delivered files in the temp dir; each returns the entry the product ini would give.
    ReplaceEntry plainFile(const QString &path, const QByteArray &content, unsigned mode = 0644);
    ReplaceEntry packedFile(const QString &target, const QByteArray &content);
    ReplaceEntry gzipFile(const QString &target, const QByteArray &content);
    ReplaceEntry patchFile(const QString &target, const QByteArray &oldContent,
                           const QByteArray &newContent);

    // Runs the task to its end and returns every message it sent.
    QStringList runToEnd(TaskSpecification *task, int timeoutMs = 60000);

    static QString sha512(const QByteArray &content);
    static QByteArray readFile(const QString &path);
    static void writeFile(const QString &path, const QByteArray &content, unsigned mode = 0644);
    static unsigned modeOf(const QString &path);
    static bool runTool(const QStringList &arguments);
    // One release of a file: releases differ in scattered bytes, as rebuilds do.
    static QByteArray release(int version, int size = 40000);

    QTemporaryDir m_Root;
    QString m_InstallDir;
    Configuration m_Config;
    std::unique_ptr<ImmutablePath> m_Immutable;
};
