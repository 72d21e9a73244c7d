// Puts the signed product ini of the target version, unpacked and verified, into the
// session temp dir: fetches the packed ini and its detached signature, unpacks, checks.
// Files that an earlier run of the same session left there are not fetched again but are
// always checked, so nothing unverified is ever parsed. The steps run strictly one after
// another; a failed signature ends the task failed and with it the update.
//
// Whatever fails (a packed ini that does not unpack, a signature that does not verify, a
// download that fails for good) takes the ini, its packed form, its signature and their
// partial downloads out of the session: a file a proxy damaged, or a cache cut short, would
// otherwise fail every later start of the same session. Only a cancel keeps them.
#pragma once

#include "composedtaskspecification.h"

class CheckSignatureTaskSpecification;
class Configuration;
class QNetworkAccessManager;

class IniDownloadTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT

public:
    IniDownloadTaskSpecification(QNetworkAccessManager *manager, Configuration *configuration,
                                 QObject *parent, qreal weight);

    // "update_macosx.ini" for the updater step (0), "vx3_client_macosx.ini" for the client.
    static QString productIniName(int updateType);

    QNetworkAccessManager *m_Manager;
    Configuration *m_Configuration;

public slots:
    void execute() override;
    void reset() override;
    void subtasksDone() override;
    virtual void makeSubtasksAndStart();

    void onSigCheckDone(bool pass, CheckSignatureTaskSpecification *task);

private:
    void removeFromSession();
};
