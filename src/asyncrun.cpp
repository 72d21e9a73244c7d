#include "asyncrun.h"

#include "asyncfunc.h"
#include "threadhandoff.h"

#include <QDebug>
#include <QElapsedTimer>

ASyncRun::ASyncRun(ASyncFunc *func) : m_Func(func)
{
    markHandedOver(this);
}

ASyncRun::~ASyncRun()
{
    delete m_Func;
}

// The time each piece of blocking work takes goes to the run log, where a support engineer,
// or the whole-update bench, can tell patching from checking from unpacking.
void ASyncRun::run()
{
    markTakenOver(this);
    QElapsedTimer timer;
    timer.start();
    const bool res = m_Func->run();
    qDebug() << "Work" << m_Func->metaObject()->className() << "took" << timer.elapsed() << "ms";
    emit m_Func->runResult(res);
}
