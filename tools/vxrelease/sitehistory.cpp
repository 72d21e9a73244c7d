/*
 * Rebuilds an earlier release into a bundle's Contents from its published version folder. The
 * client ini is verified and unpacked into a temporary folder. replayStep then plays an update of
 * type 1 into the empty Contents, reading the site's files through SiteFiles. Last, the ini's
 * delete section is handed back.
 */
#include "sitehistory.h"

#include "inidownloadtaskspecification.h"
#include "replaystep.h"
#include "sitefiles.h"
#include "toolfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

// A release holds each of its files whole, so an update of an installation that has nothing
// yet writes exactly the release.
bool rebuildRelease(const QString &versionDir, const QList<QByteArray> &publicKeys,
                    const QString &bundleDir, int jobs, ProgressLine &progress,
                    QMap<QString, int> &deletions, QString &failure)
{
    const QString contents = bundleDir + QStringLiteral("/Contents");
    if (!QDir().mkpath(contents)) {
        failure = QStringLiteral("cannot create %1").arg(quoted(contents));
        return false;
    }
    QTemporaryDir temp;
    if (!temp.isValid()) {
        failure = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    SiteFiles files(versionDir);
    ReplayStep step;
    step.updateType = 1;
    // Verifies the client ini (type 1) against `publicKeys` and unpacks it into the temporary
    // folder, where replayStep and the delete section below read it.
    if (!fetchProductIni(versionDir, 1, publicKeys, temp.path(), failure, &step.updater.key)) {
        failure = QStringLiteral("%1: %2").arg(versionDir, failure);
        return false;
    }
    step.installContents = contents;
    step.tempDir = temp.path();
    step.jobs = jobs;
    step.label = QStringLiteral("rebuilding %1").arg(QFileInfo(versionDir).fileName());
    ReplayCounts counts;
    QStringList problems;
    // On failure every problem the replay met is joined into one line after the version folder.
    if (!replayStep(step, files, progress, counts, problems)) {
        failure = QStringLiteral("%1: %2").arg(versionDir, problems.join(QStringLiteral("; ")));
        return false;
    }
    // The unpacked ini lives in `temp`, so it must be read here, before `temp` is removed on
    // return.
    QSettings ini(step.tempDir + QLatin1Char('/') + IniDownloadTaskSpecification::productIniName(1),
                  QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("delete"));
    for (const QString &path : ini.allKeys())
        deletions.insert(path, ini.value(path).toInt());
    return true;
}
