// The permissions of every file the updater installs or assembles, for both steps of an
// update and for the release tools that replay them, so that no two places can disagree on
// which files are programs.
//
// A file that another account can change is code that account may substitute for whoever
// starts the client next: programs get 0755, never more, and a replaced file keeps its mode
// without the write permission of others. Paths given here are target paths, relative to the
// client bundle's Contents folder, the form in which the product ini names them.
#pragma once

#include <QString>

class InstalledMode
{
public:
    static constexpr unsigned kProgram = 0755;
    static constexpr unsigned kOther = 0644;

    // A program or library: a name on the client's list of programs, a file name ending in
    // ".dylib", or any file under a bundle's Contents/MacOS/ folder.
    static bool isExecutable(const QString &targetPath);
    // The mode of the new file at `targetPath`; `replacedMode` is that of the file it
    // replaces, or -1 when there is none.
    static unsigned modeFor(const QString &targetPath, int replacedMode);
    // Gives `file` the mode it will have as `targetPath` in place of `replaced` (which need
    // not exist). False when the mode could not be set.
    static bool give(const QString &file, const QString &targetPath, const QString &replaced);
};
