/*
 * Prints the closing table of a publish. printSummary walks the plan's files once, writing one row
 * per file and summing what each earlier bundle's clients fetch. The helpers column and
 * bytesFetched decide in the same order (same SHA-512, then a kept patch, then the whole delivered
 * file), so each row and the totals agree.
 */
#include "publishsummary.h"

#include <QMap>

#include <cstdio>

namespace {

// Returns the first kept patch whose bases contain `base`. Patches that are not kept are skipped
// even when their base matches; null means the client takes the whole file.
const PatchDelivery *patchFor(const FileDelivery &delivery, int base)
{
    for (const PatchDelivery &patch : delivery.patches) {
        if (patch.kept && patch.bases.contains(base))
            return &patch;
    }
    return nullptr;
}

// A path the earlier bundle lacks prints "new" and an equal SHA-512 prints "same". Otherwise it
// prints the patch size in bytes, or "whole" when no kept patch serves `base`.
QString column(const FileDelivery &delivery, const Bundle &baseBundle, int base)
{
    const auto old = baseBundle.files.constFind(delivery.file.path);
    if (old == baseBundle.files.constEnd())
        return QStringLiteral("new");
    if (old->sha512 == delivery.file.sha512)
        return QStringLiteral("same");
    const PatchDelivery *patch = patchFor(delivery, base);
    return patch ? QString::number(patch->bytes.size()) : QStringLiteral("whole");
}

QString form(const FileDelivery &delivery)
{
    if (delivery.raw)
        return QStringLiteral("as is");
    // For a delivery that is not raw, the key's suffix names the compression: ".gz" is gzip and
    // any other key is shown as lzma2.
    return delivery.key.endsWith(QLatin1String(".gz")) ? QStringLiteral("gzip") : QStringLiteral("lzma2");
}

// What a client installed from earlier bundle `base` fetches for `delivery`: nothing when its
// file is already current, else a patch or the whole delivered file.
qint64 bytesFetched(const FileDelivery &delivery, const Bundle &baseBundle, int base)
{
    const auto old = baseBundle.files.constFind(delivery.file.path);
    if (old != baseBundle.files.constEnd() && old->sha512 == delivery.file.sha512)
        return 0;
    const PatchDelivery *patch = patchFor(delivery, base);
    return patch ? patch->bytes.size() : delivery.deliveredSize();
}

// The whole files this publish did not pack, for the earlier releases already serve them.
void printReused(const ReleasePlan &plan)
{
    int reused = 0, packed = 0;
    QMap<int, int> byVersion;
    for (const FileDelivery &delivery : plan.files) {
        if (delivery.raw)
            continue;
        // A negative reusedFrom means this publish packed the file itself; raw files were left out
        // of both counts above.
        if (delivery.reusedFrom < 0) {
            ++packed;
            continue;
        }
        ++reused;
        ++byVersion[delivery.reusedFrom];
    }
    if (!reused)
        return;
    QStringList versions;
    // QMap walks versions in ascending order, so two files from 5 and one from 7 read "2 from
    // version 5, 1 from version 7".
    for (auto it = byVersion.constBegin(); it != byVersion.constEnd(); ++it)
        versions << QStringLiteral("%1 from version %2").arg(it.value()).arg(it.key());
    std::printf("%d whole files packed, %d served as an earlier release packed them (%s)\n", packed,
                reused, qPrintable(versions.join(QStringLiteral(", "))));
}

} // namespace

void printSummary(const ReleasePlan &plan, const QList<Bundle> &earlier,
                  const QStringList &earlierNames, const QString &target, qint64 milliseconds)
{
    std::printf("%-52s %10s %10s %-6s", "path", "size", "delivered", "form");
    // There is one column per earlier bundle, numbered from 1 in the given order. earlierNames is
    // indexed the same way below, so it must be at least as long as `earlier`.
    for (int i = 0; i < earlier.size(); ++i)
        std::printf(" %10s", qPrintable(QStringLiteral("from #%1").arg(i + 1)));
    std::printf("\n");
    qint64 size = 0, delivered = 0;
    QVector<qint64> fetched(earlier.size());
    for (const FileDelivery &delivery : plan.files) {
        std::printf("%-52s %10lld %10lld %-6s", qPrintable(delivery.file.path),
                    delivery.file.size, delivery.deliveredSize(), qPrintable(form(delivery)));
        for (int i = 0; i < earlier.size(); ++i) {
            // The loop index is what is passed as the patch base, so patches are matched by
            // position in `earlier`.
            std::printf(" %10s", qPrintable(column(delivery, earlier[i], i)));
            fetched[i] += bytesFetched(delivery, earlier[i], i);
        }
        std::printf("\n");
        size += delivery.file.size;
        delivered += delivery.deliveredSize();
    }
    std::printf("\n%d files, %lld bytes, %lld bytes delivered whole; %d paths deleted, %d commands\n",
                int(plan.files.size()), size, delivered, int(plan.deletions.size()),
                int(plan.commands.size()));
    printReused(plan);
    for (int i = 0; i < earlier.size(); ++i)
        std::printf("a client of #%d (%s) fetches %lld bytes (%.1f%% of a whole download)\n", i + 1,
                    qPrintable(earlierNames[i]), fetched[i],
                    delivered ? 100.0 * double(fetched[i]) / double(delivered) : 0.0);
    std::printf("published %s in %.1f s\n", qPrintable(target), double(milliseconds) / 1000.0);
}
