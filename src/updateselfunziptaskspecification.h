// Step one of an update: assembles the new updater bundle, with the frameworks, plug-ins and
// translations it needs, inside the session temp dir, and leaves there the session file that
// makes the new updater continue this session as the client update. Nothing outside the temp
// dir changes, so nothing is recorded for an undo: a failed step one leaves the installed
// updater as it was and the temp dir for the engine's cleanup.
//
// Files that are up to date already lie in the temp dir; this task unpacks or patches the
// ones that differ at their target paths, two at a time, and then finishes the bundle
// (executable flags, packed files out of the bundle, links, session file, translations).
// A patch that cannot be used gives way to the whole file, fetched in the same run.
// A session file that cannot be written ends the task failed: the new updater could not
// find its session.
#pragma once

#include "composedtaskspecification.h"
#include "updatelists.h"

class Configuration;
class QNetworkAccessManager;

class UpdateSelfUnzipTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT

public:
    UpdateSelfUnzipTaskSpecification(QList<ReplaceEntry> *replacements,
                                     Configuration *configuration, QObject *parent,
                                     qreal weight);

    // The modes the updater gives its new bundle's files, and the packed files taken out of
    // it, and the links through which the new updater finds the frameworks and plug-ins
    // assembled beside it: the part of finishing the bundle that the release check replays.
    static void finishBundleFiles(const QList<ReplaceEntry> &replacements, const QString &tempDir);
    static void makeBundleLinks(const QString &tempDir);

    QList<ReplaceEntry> *m_Replacements;
    Configuration *m_Configuration;
    // Fetches the whole file when a patch cannot be used; null for none.
    QNetworkAccessManager *m_Manager = nullptr;

public slots:
    void execute() override;
    void reset() override;
    void subtasksDone() override;

private:
    void makeSubtasksAndStart();
    void addExtraction(const ReplaceEntry &entry);
    void copyTranslations();
    QString tempPath(const QString &relative) const;
};
