// An engine whose root task the test drives by hand, and a recorder of what the engine
// reports, in order.
#pragma once

#include "../tasks/faketask.h"
#include "updateengine.h"

#include <QList>
#include <QStringList>
#include <tuple>

// Runs the real UpdateEngine but hands it a FakeTask as its root task, so a test decides when that
// task progresses, ends or is canceled; root() stays null until the engine has asked for its root
// task.
class ScriptedEngine : public UpdateEngine
{
    Q_OBJECT
public:
    using UpdateEngine::UpdateEngine;

    FakeTask *root() const { return m_Fake; }

    FakeTaskLog m_Log;

protected:
    // Each call makes a new FakeTask and overwrites m_Fake, so root() gives the most recently
    // created one; every such task writes into the shared m_Log, and m_EndOnCancel is set before
    // the engine receives the task.
    TaskSpecification *createRootTask() override
    {
        m_Fake = new FakeTask(QStringLiteral("root"), &m_Log, this, 1.0);
        m_Fake->m_EndOnCancel = true;
        return m_Fake;
    }

private:
    FakeTask *m_Fake = nullptr;
};

using DownloadFigures = std::tuple<qulonglong, qulonglong, qulonglong, bool>;

// The lambdas capture this, so the recorder must outlive every signal the engine can still emit.
// events keeps the relative order of messages, download progress, finish and cancel only; errors,
// fatal errors and progress go only into their own lists.
struct EngineRecorder {
    explicit EngineRecorder(UpdateEngine *engine)
    {
        QObject::connect(engine, &UpdateEngine::message, [this](const QString &m) { messages << m; events << "message"; });
        QObject::connect(engine, &UpdateEngine::error, [this](const QString &e) { errors << e; });
        QObject::connect(engine, &UpdateEngine::fatalError, [this](const QString &e) { fatal << e; });
        QObject::connect(engine, &UpdateEngine::updateProgress, [this](qreal p) { progress << p; });
        QObject::connect(engine, &UpdateEngine::downloadProgress,
                         [this](qulonglong d, qulonglong t, qulonglong s, bool on) {
                             // The four signal arguments are kept in the order the signal passes
                             // them.
                             downloads << DownloadFigures{d, t, s, on};
                             events << "downloadProgress";
                         });
        QObject::connect(engine, &UpdateEngine::updateFinished, [this] { events << "updateFinished"; });
        QObject::connect(engine, &UpdateEngine::updateCanceled, [this] { events << "updateCanceled"; });
    }

    QStringList messages, errors, fatal, events;
    QList<qreal> progress;
    QList<DownloadFigures> downloads;
};
