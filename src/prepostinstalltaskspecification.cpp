/*
 * Builds the worker for one install command each time the task runs and links the worker's restart
 * request to this task's signal, queued onto the task's thread. When a main window exists, the
 * task's signal is also queued to the window's handler; UniqueConnection keeps repeated
 * createFunc() calls from connecting that handler more than once.
 */
#include "prepostinstalltaskspecification.h"

#include "mainwindow.h"
#include "prepostinstallfunc.h"

PrePostInstallTaskSpecification::PrePostInstallTaskSpecification(InstallCommand *command,
                                                                 Configuration *configuration,
                                                                 QObject *parent, qreal weight)
    : ASyncTaskSpecification(parent, weight), m_Command(command), m_Configuration(configuration)
{
}

ASyncFunc *PrePostInstallTaskSpecification::createFunc()
{
    auto *func = new PrePostInstallFunc(m_Command, m_Configuration);
    connect(func, &PrePostInstallFunc::reboot_with_confirmation, this,
            &PrePostInstallTaskSpecification::rebootWithConfirmation, Qt::QueuedConnection);
    // The question waits for the user; queued, it never blocks inside the task's own signal.
    if (MainWindow::s_Instance)
        connect(this, &PrePostInstallTaskSpecification::rebootWithConfirmation, MainWindow::s_Instance,
                &MainWindow::onRebootWithConfirmation,
                static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::UniqueConnection));
    return func;
}
