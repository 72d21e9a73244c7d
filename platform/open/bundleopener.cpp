/*
 * Finds the program of an application bundle and starts it so that it keeps running after the
 * opener exits. plistExecutable reads CFBundleExecutable from the top-level dictionary of
 * Contents/Info.plist. findExecutable prefers that name and otherwise falls back to the single
 * executable in Contents/MacOS that is not the opener. startDetached forks twice into a new
 * session and learns through a close-on-exec pipe whether the exec succeeded.
 */
#include "bundleopener.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bundleopener {

QString plistExecutable(const QString &plistPath)
{
    QFile file(plistPath);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QXmlStreamReader xml(&file);
    // The root must be a plist element whose first child is a dict; any other layout yields an
    // empty result.
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist"))
        return QString();
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("dict"))
        return QString();
    // Entries of the top-level dictionary alternate key and value; nested values are
    // skipped whole, so a key of the same name inside them does not count.
    bool wanted = false;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) {
            // Every key sets or clears the flag, so only the element that directly follows the
            // CFBundleExecutable key is taken: <key>CFBundleExecutable</key><string> App </string>
            // gives "App".
            wanted = xml.readElementText() == QLatin1String("CFBundleExecutable");
        } else if (wanted) {
            // A value that is not a string, such as an array, ends the search with an empty result
            // instead of looking further.
            return xml.name() == QLatin1String("string") ? xml.readElementText().trimmed() : QString();
        } else {
            xml.skipCurrentElement();
        }
    }
    // The loop also ends at the dict's closing tag or on malformed XML, both of which give an
    // empty result.
    return QString();
}

QString findExecutable(const QString &bundle, const QString &openerName, QString *error)
{
    const QFileInfo bundleInfo(bundle);
    // `error` must point to a string; every failing path below writes it without a null check.
    if (!bundleInfo.isDir()) {
        *error = QStringLiteral("no application bundle at %1").arg(bundle);
        return QString();
    }
    const QString contents = bundleInfo.absoluteFilePath() + QStringLiteral("/Contents");
    const QString macos = contents + QStringLiteral("/MacOS");
    const QString named = plistExecutable(contents + QStringLiteral("/Info.plist"));
    if (!named.isEmpty()) {
        // The path is built before the checks so that the error message can show the full
        // location.
        const QFileInfo program(macos + QLatin1Char('/') + named);
        if (named == openerName) {
            *error = QStringLiteral("Info.plist of %1 names the opener %2, not a program").arg(bundle, named);
            return QString();
        }
        // A name with a slash is refused, so the chosen file always sits directly in
        // Contents/MacOS.
        if (named.contains(QLatin1Char('/')) || !program.isFile() || !program.isExecutable()) {
            *error = QStringLiteral("the executable %1 named by Info.plist is missing or not executable").arg(program.filePath());
            return QString();
        }
        return program.filePath();
    }
    // Reached when Info.plist is missing, unreadable or lacks the entry. Executable files are
    // listed by name and the opener is then removed.
    QFileInfoList candidates = QDir(macos).entryInfoList(QDir::Files | QDir::Executable, QDir::Name);
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const QFileInfo &info) { return info.fileName() == openerName; }),
                     candidates.end());
    // For example, MacOS holding "open" and "App" with the opener named "open" leaves one
    // candidate, "App". Holding "App" and "Helper" reports 2 executables.
    if (candidates.size() != 1) {
        *error = candidates.isEmpty()
            ? QStringLiteral("%1 holds no executable").arg(macos)
            : QStringLiteral("%1 holds %2 executables and Info.plist names none of them").arg(macos).arg(candidates.size());
        return QString();
    }
    return candidates.first().filePath();
}

// A pipe closed on exec tells the parent whether the exec worked: EOF means it did, an errno
// means it did not. The intermediate child lets the program be reparented at once, so no
// zombie waits for an opener that has long ended.
bool startDetached(const QString &program, QString *error)
{
    const QByteArray path = QFile::encodeName(program);
    const QByteArray workDir = QFile::encodeName(QFileInfo(program).absolutePath());
    int fds[2];
    // Close-on-exec makes a successful exec close the write end, so the parent reads EOF. A failed
    // exec leaves the end open for the errno report.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        *error = QString::fromLocal8Bit(strerror(errno));
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    // Runs in the intermediate child, which first gives up the read end it does not use.
    if (child == 0) {
        close(fds[0]);
        // A new session detaches the program from the opener's controlling terminal.
        setsid();
        // The intermediate child exits at once and only the grandchild goes on. The grandchild is
        // therefore orphaned and reparented right away.
        if (fork() != 0)
            _exit(0);
        // The working folder is the program's own folder. If chdir fails, exec is skipped and
        // chdir's errno is reported instead.
        if (chdir(workDir.constData()) == 0) {
            char *const argv[] = {const_cast<char *>(path.constData()), nullptr};
            execv(path.constData(), argv);
        }
        // Reached only after chdir or execv has failed.
        const int code = errno;
        (void)!write(fds[1], &code, sizeof code);
        // _exit skips the atexit handlers and stdio flushing copied over from the parent.
        _exit(127);
    }
    // The parent must drop its own write end, or the read below would never see EOF.
    close(fds[1]);
    int status = 0;
    // Reaps the intermediate child, which exits almost at once, so no zombie stays behind.
    waitpid(child, &status, 0);
    int code = 0;
    ssize_t got;
    do {
        // Blocks until the grandchild either execs (EOF, 0 bytes) or writes its errno. A signal
        // interruption retries the read.
        got = read(fds[0], &code, sizeof code);
    } while (got < 0 && errno == EINTR);
    close(fds[0]);
    // Only a complete errno value counts as failure; EOF means the program was started.
    if (got == sizeof code) {
        *error = QStringLiteral("cannot start %1: %2").arg(program, QString::fromLocal8Bit(strerror(code)));
        return false;
    }
    return true;
}

} // namespace bundleopener
