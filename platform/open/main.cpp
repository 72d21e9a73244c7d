// The bundle opener the updater calls where the system has none: `open BUNDLE` starts the
// application bundle's program and returns at once, as the system command does.
#include "bundleopener.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace {

const char kUsage[] =
    "Usage: open BUNDLE\n"
    "\n"
    "Starts the application bundle BUNDLE (a folder NAME.app) and returns at once: runs, detached,\n"
    "the program in BUNDLE/Contents/MacOS that CFBundleExecutable in BUNDLE/Contents/Info.plist\n"
    "names, or the only executable there besides this opener when Info.plist names none.\n"
    "\n"
    "Exit codes: 0 started, 1 the bundle has no program to start or it could not start,\n"
    "2 usage error.\n";

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '\0') {
        std::fputs("open: expected exactly one bundle path (see --help)\n", stderr);
        return 2;
    }
    QString error;
    const QString self = QString::fromLocal8Bit(argv[0]);
    const QString program = bundleopener::findExecutable(QString::fromLocal8Bit(argv[1]),
                                                         self.mid(self.lastIndexOf(QLatin1Char('/')) + 1), &error);
    if (program.isEmpty() || !bundleopener::startDetached(program, &error)) {
        std::fprintf(stderr, "open: %s\n", error.toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
