/*
 * Turns a list of install commands into one sub-task per command when the task runs, and hands
 * them to the composed base to start. Each sub-task's restart request is forwarded through this
 * task's own signal, and reset() discards the sub-tasks so the next execute() builds them afresh.
 */
#include "prepostinstalllisttaskspecification.h"

#include "prepostinstalltaskspecification.h"

namespace {

constexpr qreal kCommandWeight = 0.1;

} // namespace

PrePostInstallListTaskSpecification::PrePostInstallListTaskSpecification(
    QList<InstallCommand> *commands, Configuration *configuration, QObject *parent, qreal weight)
    : ComposedTaskSpecification(1, parent, weight),
      m_Commands(commands),
      m_Configuration(configuration)
{
}

void PrePostInstallListTaskSpecification::execute()
{
    if (!m_Commands->isEmpty())
        emit message(tr("Starting install condition"));
    // Each sub-task keeps a pointer to its list element, so the list must not change or be
    // destroyed while the sub-tasks exist.
    for (InstallCommand &command : *m_Commands) {
        auto *task = new PrePostInstallTaskSpecification(&command, m_Configuration, this,
                                                         kCommandWeight);
        connect(task, &PrePostInstallTaskSpecification::rebootWithConfirmation, this,
                &PrePostInstallListTaskSpecification::rebootWithConfirmation);
        addSubTask(task);
    }
    startSubTasks();
}

void PrePostInstallListTaskSpecification::reset()
{
    deleteSubTasks();
    ComposedTaskSpecification::reset();
}
