// The root of one update: the fixed chain of steps, run strictly one after another, and the
// work lists those steps hand on to each other. Nothing runs in parallel under it, so a
// later step may rely on the lists being complete once its predecessor finished. The chain
// depends on the step: a client update installs and deletes the client's files, an updater
// update assembles the new updater bundle in the temp dir instead.
#pragma once

#include "composedtaskspecification.h"
#include "updatelists.h"

class Configuration;
class QNetworkAccessManager;

class MainTaskSpecification : public ComposedTaskSpecification
{
    Q_OBJECT

public:
    MainTaskSpecification(QNetworkAccessManager *manager, Configuration *configuration,
                          QObject *parent, qreal weight);

    QNetworkAccessManager *m_Manager;
    Configuration *m_Configuration;
    UpdateLists m_Lists;

public slots:
    void execute() override;
    void reset() override;

private:
    void makeSubtasksAndStart();
};
