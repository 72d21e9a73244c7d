// Makes a new file from an old one and a binary ensemble patch on the thread pool, and
// records the new file as created. The engine writes the new file only once the whole
// patch has applied, so a patch meant for another old version never leaves a wrong file.
#pragma once

#include "slowfileopspecification.h"

class FileTaskSpecification_patch : public SlowFileOpSpecification
{
    Q_OBJECT

public:
    FileTaskSpecification_patch(RollbackDataList *rollbackList, const QString &oldFile,
                                const QString &patchFile, const QString &newFile,
                                QObject *parent, qreal weight);

    // Why the new file could not be written; empty unless that is why the task failed.
    QString m_WriteError;

public slots:
    ASyncFunc *createFunc() override;
    void runDone(bool ok) override;
    void reset() override;
};
