// Installs every file of a client update into the install dir, two at a time, after making
// the folders they need. All changes land in one undo list: when any file fails, the whole
// list is undone newest first, so the client ends exactly as it was before the update (new
// files and folders gone, every written-over file renamed back). When every file succeeded
// the installed originals that the file tasks kept aside are removed; from then on the
// update is final and nothing is left to undo.
//
// The same changes also go to the install journal in the session temp dir, each before it
// is made, so that an install cut short by a crash is undone at the next start. A journal
// left by such an install is undone before this list changes anything; if it cannot be,
// the list does not start.
#pragma once

#include "composedtaskspecification.h"
#include "installjournal.h"
#include "rollback.h"
#include "updatelists.h"

class Configuration;
class QNetworkAccessManager;

class FileReplaceListTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT

public:
    FileReplaceListTaskSpecification(QList<ReplaceEntry> *replacements,
                                     Configuration *configuration, QObject *parent,
                                     qreal weight);

    QList<ReplaceEntry> *m_Replacements;
    RollbackDataList m_Rollback;
    Configuration *m_Configuration;
    InstallJournal m_Journal;
    // Fetches the whole file when a patch cannot be used; null for none.
    QNetworkAccessManager *m_Manager = nullptr;

public slots:
    void execute() override;
    void reset() override;
    void subtasksDone() override;

private:
    bool startJournal(const QStringList &folders);
    QStringList missingFolders() const;
    void undo();
    void discardSetAside();
    bool syncChangedFolders();
};
