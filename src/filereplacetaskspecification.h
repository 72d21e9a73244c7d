// Installs one file of an update: a plain copy, an LZMA2 or gzip unpack, or a binary patch,
// then a SHA-512 check of the result for everything but the plain copy.
//
// An installed file that the update writes over is never lost: before the new file is
// written the installed one is renamed aside in its own folder (same file system, so the
// move is atomic and keeps contents, permissions and times), and the rename is recorded.
// The undo deletes the new file and renames the original back. The aside name is the file
// name followed by ".vxaside-" and the number of the version being installed (then "-2",
// "-3", ... if that name is taken): no client file ends that way, and a leftover of an
// interrupted session is never overwritten. A patch is applied to the set-aside original
// itself, so the installed version is read where it lies and no copy of it is needed.
//
// The undo records stay private to this task until the file is complete and checked; only
// then do they join the list's shared records, which removes the set-aside originals once
// the whole list has succeeded.
#pragma once

#include "composedtaskspecification.h"
#include "rollback.h"
#include "updatelists.h"

class Configuration;
class InstallJournal;

class FileReplaceTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT

public:
    FileReplaceTaskSpecification(const ReplaceEntry &entry, RollbackDataList *sharedRollback,
                                 Configuration *configuration, QObject *parent, qreal weight);

    // Gives a program or library of the client its executable flags; any other file keeps
    // the permissions it has.
    static void makeSingleFileExecutable(const QString &path);
    static bool isExecutableName(const QString &fileName);
    // A free name next to `destination` to keep the installed file under meanwhile.
    static QString asideName(const QString &destination, int versionNr);

    ReplaceEntry m_Entry;
    RollbackDataList *m_SharedRollback;
    RollbackDataList m_Rollback;
    Configuration *m_Configuration;
    // Where each change is noted before it is made; null for none.
    InstallJournal *m_Journal = nullptr;

public slots:
    void execute() override;
    void reset() override;
    void subtasksDone() override;

private:
    void makeSubtasksAndStart();
    void addProducer(const QString &source, const QString &destination);
    void finishInstalledFile(const QString &destination);
    void journal(const RollbackData &record);
    void undo();

    QString m_Aside;
    QString m_Destination;
};
