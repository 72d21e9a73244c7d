/*
 * Builds and starts the chain of steps for one update when the root task executes, and tears it
 * down on reset so the next run builds it afresh. Every step after the ini download works through
 * a pointer into m_Lists, which the list-making step fills and the later steps read.
 */
#include "maintaskspecification.h"

#include "configuration.h"
#include "downloadfilelisttaskspecification.h"
#include "filedeletelisttaskspecification.h"
#include "filereplacelisttaskspecification.h"
#include "inidownloadtaskspecification.h"
#include "makedownloadreplacelisttaskspecification.h"
#include "prepostinstalllisttaskspecification.h"
#include "updateselfunziptaskspecification.h"

MainTaskSpecification::MainTaskSpecification(QNetworkAccessManager *manager,
                                             Configuration *configuration, QObject *parent,
                                             qreal weight)
    : ComposedTaskSpecification(1, parent, weight)
    , m_Manager(manager)
    , m_Configuration(configuration)
{
}

void MainTaskSpecification::execute()
{
    // Type 0 is the updater's own update (step one); any other type is reported as the client's.
    emit message(m_Configuration->m_UpdateType == 0 ? tr("Starting update process for updater")
                                                    : tr("Starting update process for client"));
    makeSubtasksAndStart();
}

void MainTaskSpecification::makeSubtasksAndStart()
{
    // The order of the addSubTask calls is the order of execution, and each weight is the step's
    // share of the progress: for type 0 they add up to 1.15 (0.1+0.05+0.4+0.1+0.4+0.1), otherwise
    // to 1.2 with the deletion step.
    addSubTask(new IniDownloadTaskSpecification(m_Manager, m_Configuration, this, 0.1));
    addSubTask(new MakeDownloadReplaceListTaskSpecification(m_Configuration, &m_Lists, this, 0.05));
    addSubTask(new DownloadFileListTaskSpecification(&m_Lists.downloads, m_Manager,
                                                     m_Configuration, this, 0.4));
    addSubTask(new PrePostInstallListTaskSpecification(&m_Lists.preInstall, m_Configuration, this, 0.1));
    if (m_Configuration->m_UpdateType == 0) {
        // For type 0 the deletion list is still filled, but no step in this chain reads it.
        auto *assemble = new UpdateSelfUnzipTaskSpecification(&m_Lists.replacements, m_Configuration, this, 0.4);
        assemble->m_Manager = m_Manager;
        addSubTask(assemble);
    } else {
        auto *install = new FileReplaceListTaskSpecification(&m_Lists.replacements, m_Configuration, this, 0.4);
        install->m_Manager = m_Manager;
        addSubTask(install);
        addSubTask(new FileDeleteListTaskSpecification(&m_Lists.deletions, m_Configuration, this, 0.05));
    }
    addSubTask(new PrePostInstallListTaskSpecification(&m_Lists.postInstall, m_Configuration, this, 0.1));
    m_State = TASK_RUNNING;
    startSubTasks();
}

// The subtasks are built anew by every run, from lists that start empty.
void MainTaskSpecification::reset()
{
    // The subtasks go before the lists they point into are cleared; then the base class resets its
    // own state.
    deleteSubTasks();
    m_Lists.clear();
    ComposedTaskSpecification::reset();
}
