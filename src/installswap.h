// Puts one new file of a client update into the installation. The file is made and checked
// beside its destination under a staging name; this gives it its installed mode, brings its
// bytes onto the disk, keeps the installed file under a second name in its own folder (a hard
// link, or a rename where no link can be made) and renames the new file into its place, so
// the path is never without a file, not even the updater's own program. Each change is noted
// (to the install journal) before it is made, and recorded for the undo once made.
//
// One unit for the updater's install and for the release check's replay of it: names,
// modes and the order of the changes cannot differ between the two.
#pragma once

#include "rollback.h"

#include <QString>

#include <functional>

class InstallSwap
{
public:
    enum Result {
        SWAPPED,
        MODE_NOT_SET,   // the new file's permissions could not be set
        NOT_ON_DISK,    // its bytes could not be synced
        NOT_NOTED,      // a change could not be noted, so it was not made
        NOT_REPLACED,   // the installed file could not be set aside, or the new one not renamed
    };
    // Notes `record` before the change is made; false keeps it from being made. Called with
    // `undone` for a noted change that was not made after all.
    using Note = std::function<bool(const RollbackData &record, bool undone)>;

    // Free names next to `destination` for the version being installed: ".vxaside-" and the
    // number to keep the installed file under meanwhile, ".vxnew-" and the number to make
    // the new one under ("-2", "-3", ... when taken). No client file ends that way, and a
    // leftover of an interrupted session is never overwritten.
    static QString asideName(const QString &destination, int versionNr);
    static QString stagingName(const QString &destination, int versionNr);

    // Swaps `staging` into `destination` (`targetPath` as the product ini names it). `records`
    // gets the set-aside original (FILE_RENAME) and the new file (FILE_CREATE, in place of
    // the staging file's own record). `sync` false leaves the disk's cache alone (a replay
    // that no power cut can harm). `note` may be empty.
    static Result swap(const QString &staging, const QString &destination, const QString &targetPath,
                       int versionNr, bool sync, const Note &note, RollbackDataList *records);

    // Removes the originals that `records` kept aside: only once every file of the install is
    // in place and the install is recorded complete.
    static void removeSetAside(const RollbackDataList &records);
};
