// The closing report of a publish: per file its size, its delivered form, and what a client
// of each earlier release fetches for it; then the totals a release engineer checks before
// announcing a release (does a patch release really save the bytes it should?).
#pragma once

#include "releaseplan.h"

#include <QStringList>

void printSummary(const ReleasePlan &plan, const QList<Bundle> &earlier,
                  const QStringList &earlierNames, const QString &target, qint64 milliseconds);
