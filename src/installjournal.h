// The undo records of the install phase, kept on disk in the session temp dir so that an
// update interrupted by a crash, a kill or a power cut can still be undone at the next start.
// The in-memory records die with the process; this file does not.
//
// Every change is written, and flushed to the disk, before it is made; so the journal may
// name a change that never happened, but never misses one that did. The undo therefore
// takes a change that is not on disk as already undone. An undo made while the program
// runs is noted too, so that a later start does not undo it a second time (which, for a
// created file whose original has been renamed back, would delete the original).
//
// Format (text, one line per entry, fields separated by one space, paths percent-encoded):
//   VXJOURNAL 1        first line: magic and format version
//   R <old> <new>      <old> is about to be renamed to <new> (an installed file set aside;
//                      where it can, the install links <new> to <old> instead, and <old>
//                      is then replaced in one rename)
//   C <path>           file <path> is about to be created
//   D <path>           folder <path> is about to be created
//   U <entry>          the change <entry> (R, C or D line without the U) has been undone
//   E                  the install completed: nothing to undo, set-aside originals may go
// A last line without its line end was cut off by the crash and is ignored.
#pragma once

#include "rollback.h"

#include <QFile>
#include <QString>

class InstallJournal
{
public:
    enum Recovery {
        RECOVERY_NOTHING,   // no journal, or nothing left to undo
        RECOVERY_UNDONE,    // an interrupted install was undone
        RECOVERY_FINISHED,  // a completed install's set-aside originals were removed
        RECOVERY_FAILED,    // some changes could not be undone; the journal keeps them
    };

    static QString pathFor(const QString &sessionDir);

    // Starts a new journal for one install list, replacing any earlier one.
    bool create(const QString &sessionDir);
    bool isOpen() const;
    bool recordChange(const RollbackData &record);
    // For a recorded change that was never made, and whose undo would harm.
    bool noteUndone(const RollbackData &record);
    bool markComplete();
    // Undoes `list` newest first like RollbackDataList::rollback, noting every undo that
    // succeeded. Returns true only if all succeeded.
    bool rollback(RollbackDataList &list, QObject *notify);
    // Closes and deletes the journal: nothing in it is needed any more.
    bool discard();

    // The start-up entry: finishes or undoes whatever journal the session dir holds.
    // Each step goes to the run log; what the user should know (an update undone, an undo
    // that failed) goes to `notify`'s message signal. The journal lies in a temp folder,
    // so it is trusted no further than the installation: an entry for a path outside
    // `installDir` is never acted on.
    static Recovery recover(const QString &sessionDir, const QString &installDir,
                            QObject *notify);
    // True when the session dir holds a journal with work left for `installDir` and for no
    // other place: how a start that lost its session record tells its own journal from one
    // of another installation sharing the temp folder.
    static bool belongsTo(const QString &sessionDir, const QString &installDir);

private:
    bool writeLine(const QByteArray &line);

    QFile m_File;
};
