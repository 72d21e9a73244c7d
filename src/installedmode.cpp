/*
 * Decides and applies the permission bits of installed files. isExecutable matches a fixed list of
 * names, a .dylib suffix, or a Contents/MacOS/ part of the path. modeFor gives such files the
 * program mode; any other file gets the replaced file's mode with some bits cut, or the default
 * mode when nothing is replaced. give reads the replaced file's mode with lstat and sets the
 * result with chmod.
 */
#include "installedmode.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// Compared against the whole file name, so only these exact names without an extension match.
const char *const kExecutableNames[] = {
    "vx3client_mac",      "update",           "fault_sender",       "addon_setup",
    "QtWebEngineProcess", "libQt5Core",       "libQt5Gui",          "libQt5Network",
    "libQt5PrintSupport", "libQt5Sql",        "libQt5Svg",          "libQt5Widgets",
    "libQt5Qml",          "libQt5Quick",      "libQt5QuickWidgets", "libQt5Positioning",
    "libQt5WebChannel",   "libQt5WebEngineCore", "libQt5WebEngineWidgets", "libQt5DBus",
    "libQt5SerialPort",
};

bool isExecutableName(const QString &fileName)
{
    for (const char *name : kExecutableNames) {
        if (fileName == QLatin1String(name))
            return true;
    }
    return false;
}

// Special bits and others' write never survive a replacement.
constexpr unsigned kKeptBits = 0775;

int modeOf(const QString &path)
{
    struct stat info;
    // lstat does not follow links: a link, a folder or a missing path gives -1, which modeFor
    // treats as no replaced file.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode)
        ? int(info.st_mode & 07777)
        : -1;
}

} // namespace

bool InstalledMode::isExecutable(const QString &targetPath)
{
    const QString fileName = QFileInfo(targetPath).fileName();
    // The client's Contents folder is where target paths start; nested bundles bring their own.
    const QString inBundle = QLatin1String("Contents/") + targetPath;
    return isExecutableName(fileName)
        || (fileName.endsWith(QLatin1String(".dylib")) && fileName != QLatin1String(".dylib"))
        || inBundle.contains(QLatin1String("Contents/MacOS/"));
}

unsigned InstalledMode::modeFor(const QString &targetPath, int replacedMode)
{
    if (isExecutable(targetPath))
        return kProgram;
    // Worked example: a replaced mode of 04777 gives 0775, and 0666 gives 0664.
    return replacedMode < 0 ? kOther : unsigned(replacedMode) & kKeptBits;
}

bool InstalledMode::give(const QString &file, const QString &targetPath, const QString &replaced)
{
    // An empty `replaced` is passed as -1 without any lstat call.
    const unsigned mode = modeFor(targetPath, replaced.isEmpty() ? -1 : modeOf(replaced));
    const bool ok = ::chmod(QFile::encodeName(file).constData(), mode) == 0;
    qDebug() << "Mode" << QString::number(mode, 8) << "for" << targetPath << "on" << file << ok;
    return ok;
}
