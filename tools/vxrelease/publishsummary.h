// The closing report of a publish: per file its size, its delivered form, and what a client
// of each earlier release fetches for it; then the totals a release engineer checks before
// announcing a release (does a patch release really save the bytes it should?).
#pragma once

#include "releaseplan.h"

#include <QStringList>

// What a client installed from earlier bundle `base` fetches for `delivery`: 0 when its file
// is already current, a patch's size, or the whole delivered file.
qint64 bytesFetched(const FileDelivery &delivery, const Bundle &baseBundle, int base);

void printSummary(const ReleasePlan &plan, const QList<Bundle> &earlier,
                  const QStringList &earlierNames, const QString &target, qint64 milliseconds);
