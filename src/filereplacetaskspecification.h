// Installs one file of an update: a plain copy, an LZMA2 or gzip unpack, or a binary patch
// (which falls back to the whole file when it cannot be used), then a SHA-512 check of the
// result for everything but the plain copy.
//
// The new file is made and checked under a staging name beside its destination, then takes
// the destination's place in one rename, so the path never lacks a file, not even for the
// time it takes to write one: the file may be this updater's own program, which the next
// start after a kill needs in order to undo the install. A patch reads the installed
// version where it lies.
//
// An installed file that the update writes over is never lost: before the swap it gets a
// second name in its own folder, by a hard link (or, where no link can be made, by a
// rename), and that change is recorded. The undo puts the original back under its name.
// The set-aside name is the file name followed by ".vxaside-" and the number of the version
// being installed, the staging name the same with ".vxnew-" (then "-2", "-3", ... if that
// name is taken): no client file ends that way, and a leftover of an interrupted session is
// never overwritten. Messages name the destination, the name users and support know.
//
// The undo records stay private to this task until the file is in place; only then do they
// join the list's shared records, which removes the set-aside originals once the whole list
// has succeeded.
#pragma once

#include "composedtaskspecification.h"
#include "rollback.h"
#include "updatelists.h"

class Configuration;
class InstallJournal;
class QNetworkAccessManager;

class FileReplaceTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT

public:
    FileReplaceTaskSpecification(const ReplaceEntry &entry, RollbackDataList *sharedRollback,
                                 Configuration *configuration, QObject *parent, qreal weight);

    // Free names next to `destination`: to keep the installed file under meanwhile, and to
    // make the new one under.
    static QString asideName(const QString &destination, int versionNr);
    static QString stagingName(const QString &destination, int versionNr);

    ReplaceEntry m_Entry;
    RollbackDataList *m_SharedRollback;
    RollbackDataList m_Rollback;
    Configuration *m_Configuration;
    // Where each change is noted before it is made; null for none.
    InstallJournal *m_Journal = nullptr;
    // Fetches the whole file when a patch cannot be used; null for none.
    QNetworkAccessManager *m_Manager = nullptr;

public slots:
    void execute() override;
    void reset() override;
    void subtasksDone() override;

private:
    void makeSubtasksAndStart();
    void addProducer(const QString &source);
    void addPatched();
    bool swapIntoPlace();
    bool keepOriginalAside();
    bool journal(const RollbackData &record);
    void undo();
    static QString freeNameBeside(const QString &destination, const QString &tag, int versionNr);

    QString m_Destination;
    QString m_Staging;
};
