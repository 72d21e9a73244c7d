// Makes one file from the installed version and a binary patch, and checks the result against
// the digest of the signed product ini. When the patch cannot be used (its download did not
// match its digest and was dropped, the engine refuses it, or its result does not match), the
// file is made from its whole delivered form instead, in the same run: fetched unless it lies
// in the temp dir already, checked, unpacked into the same target and checked again. One bad
// patch then costs a larger download, not the update; the update fails only when the whole
// file fails too.
//
// The target is the caller's: a staging name beside the installed file in a client update,
// the new bundle's file in the temp dir when the updater updates itself. Whatever the patch
// left there goes before the whole file is unpacked into it, and its undo record with it,
// so the caller's records name only what is there.
#pragma once

#include "composedtaskspecification.h"
#include "rollback.h"
#include "updatelists.h"

class Configuration;
class QNetworkAccessManager;

class PatchedFileTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT

public:
    enum Problem {
        PATCH_DOWNLOAD_FAILED,
        PATCH_DOWNLOAD_MISMATCH,
        PATCH_REFUSED,
        PATCH_RESULT_MISMATCH,
    };

    PatchedFileTaskSpecification(const ReplaceEntry &entry, const QString &oldFile,
                                 const QString &target, RollbackDataList *rollbackList,
                                 Configuration *configuration, QObject *parent, qreal weight);

    // What the window and the run log say, in the order of the facts: that a patch cannot
    // be used and why, when that is known; that the file was made from its whole file
    // instead, once it was.
    static QString unusableMessage(const QString &patchName, Problem problem);
    static QString wholeFileMessage(const QString &targetPath, const QString &wholeName);

    ReplaceEntry m_Entry;
    QString m_OldFile;
    QString m_Target;
    RollbackDataList *m_RollbackList;
    Configuration *m_Configuration;
    // Fetches the whole file; without one, only a whole file already in the temp dir is used.
    QNetworkAccessManager *m_Manager = nullptr;
    // The name messages give the target.
    QString m_ShownTarget;

public slots:
    void execute() override;
    void reset() override;
    void subtasksDone() override;
    void abortOnOtherCancel(TaskSpecification *cancelledTask) override;

private:
    void addPatchSteps();
    void addWholeFileSteps();
    void addResultCheck();
    bool wholeFileReachable() const;
    bool patchWriteFailed() const;
    void dropTarget();
    QString tempPath(const QString &relative) const;

    bool m_UsingWholeFile = false;
    bool m_Aborted = false;
};
