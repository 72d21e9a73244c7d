// What the targets of the updater's own readers share. The readers are Qt code that reads
// files at fixed places (the session temp folder, the folder beside the program, $TMPDIR), so
// every input is written to disk first, into a folder private to this process and new for each
// input: Qt caches parsed ini files by path and time stamp, and a file rewritten within the
// same millisecond would otherwise be read from the cache. The readers also log every line
// they look at; a fuzzer writing that to the terminal would spend its time there.
#pragma once

#include "configuration.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>

namespace vxfuzz {

inline void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

// The process's own folder, removed at a normal exit. $TMPDIR and the settings folder point
// into it, so that nothing a reader does reaches the machine's real temp or settings.
inline const QString &processRoot()
{
    static const QString root = [] {
        static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vxfuzz-XXXXXX"));
        if (!dir.isValid())
            std::abort();
        const QString path = dir.path();
        QDir().mkpath(path + QStringLiteral("/tmp"));
        QDir().mkpath(path + QStringLiteral("/config"));
        qputenv("TMPDIR", QFile::encodeName(path + QStringLiteral("/tmp")));
        qputenv("VX3_CONFIG_DIR", QFile::encodeName(path + QStringLiteral("/config")));
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv);
        qInstallMessageHandler(discardMessage);
        return path;
    }();
    return root;
}

// A new empty folder for one input, the current folder while the input runs; the previous
// input's is removed. The fuzzer's own folder is restored afterwards, since libFuzzer reads
// corpus folders and writes crash inputs relative to it.
class InputFolder
{
public:
    InputFolder()
    {
        static unsigned long counter = 0;
        static QString previous;
        const QString &root = processRoot();
        if (!previous.isEmpty())
            QDir(previous).removeRecursively();
        previous = root + QStringLiteral("/input-") + QString::number(++counter);
        m_Path = previous;
        if (!QDir().mkpath(m_Path) || !QDir::setCurrent(m_Path))
            std::abort();
    }
    ~InputFolder() { QDir::setCurrent(m_Fuzzer); }
    InputFolder(const InputFolder &) = delete;
    InputFolder &operator=(const InputFolder &) = delete;

    const QString &path() const { return m_Path; }

    // The updater's program as if it lay in update.app/Contents/MacOS of this folder, so that
    // it reads its update.ini beside update.app here.
    void placeUpdater() const
    {
        Configuration::setApplicationDir(m_Path + QStringLiteral("/update.app/Contents/MacOS"));
        QDir().mkpath(Configuration::applicationDir());
    }

private:
    QString m_Fuzzer = QDir::currentPath();
    QString m_Path;
};

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace vxfuzz
