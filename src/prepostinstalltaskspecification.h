// One install command as a task of the update: the command runs on the thread pool and its
// result ends the task. A command that asks for a computer restart does so through
// `rebootWithConfirmation()`, sent on the GUI thread before the task ends; whoever asks the
// user (the window) connects to it, so the task needs to know nothing about the window.
#pragma once

#include "asynctaskspecification.h"

class Configuration;
struct InstallCommand;

class PrePostInstallTaskSpecification : public ASyncTaskSpecification
{
    Q_OBJECT

public:
    PrePostInstallTaskSpecification(InstallCommand *command, Configuration *configuration,
                                    QObject *parent, qreal weight);

    InstallCommand *m_Command;
    Configuration *m_Configuration;

public slots:
    ASyncFunc *createFunc() override;

signals:
    void rebootWithConfirmation();
};
