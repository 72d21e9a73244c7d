// Installs one file of an update: a plain copy, an LZMA2 or gzip unpack, or a binary patch
// (which falls back to the whole file when it cannot be used), then a SHA-512 check of the
// result for everything but the plain copy.
//
// The new file is made and checked under a staging name beside its destination, then takes
// the destination's place in one rename (InstallSwap), so the path never lacks a file, not
// even for the time it takes to write one: the file may be this updater's own program, which
// the next start after a kill needs in order to undo the install. A patch reads the installed
// version where it lies. An installed file that the update writes over is never lost: before
// the swap it gets a second name in its own folder, and the undo puts it back under its name.
// Messages name the destination, the name users and support know.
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
    bool journal(const RollbackData &record);
    void undo();

    QString m_Destination;
    QString m_Staging;
};
