#include "prepostinstalltaskspecification.h"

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
    return func;
}
