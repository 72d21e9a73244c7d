// The install commands of one list ("preinstall" or "postinstall"), run strictly one after
// another; the first required command that fails stops the list and the update. Restart
// requests of every command come out of this task as `rebootWithConfirmation()`, the one
// signal the window needs to connect.
#pragma once

#include "composedtaskspecification.h"
#include "updatelists.h"

class Configuration;

class PrePostInstallListTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT

public:
    PrePostInstallListTaskSpecification(QList<InstallCommand> *commands,
                                        Configuration *configuration, QObject *parent,
                                        qreal weight);

    QList<InstallCommand> *m_Commands;
    Configuration *m_Configuration;

public slots:
    void execute() override;
    void reset() override;

signals:
    void rebootWithConfirmation();
};
