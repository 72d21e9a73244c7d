// Removes the files and folders that the new version no longer has, one after another.
// It runs only after every file of the update is installed, since a deletion cannot be
// undone; a path that cannot be removed is left behind without failing the update. Paths
// come from the product ini and are taken only when they stay inside the install dir.
#pragma once

#include "composedtaskspecification.h"
#include "updatelists.h"

class Configuration;

class FileDeleteListTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT

public:
    FileDeleteListTaskSpecification(QList<DeleteEntry> *deletions, Configuration *configuration,
                                     QObject *parent, qreal weight);

    QList<DeleteEntry> *m_Deletions;
    Configuration *m_Configuration;

    // The path `entry` removes below `installDir`; empty when it would reach outside, and is
    // then left alone. The release check deletes by the same rule.
    static QString pathToDelete(const QString &installDir, const DeleteEntry &entry);

public slots:
    void execute() override;
    void reset() override;
};
