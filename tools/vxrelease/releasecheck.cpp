#include "releasecheck.h"

#include "bundlefiles.h"
#include "checkreport.h"
#include "checksigfunc.h"
#include "mainwindow.h"
#include "progressline.h"
#include "replaystep.h"
#include "servedmodes.h"
#include "sitefiles.h"
#include "sitehistory.h"
#include "toolfiles.h"
#include "versionsreply.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

#include <sys/stat.h>

namespace {

const QString kUpdaterProgram = QStringLiteral("Contents/MacOS/update");

QStringList problems(const QString &failure)
{
    return failure.isEmpty() ? QStringList() : QStringList{failure};
}

// The installation is a copy: the bundle a release engineer keeps must not change.
bool copyInstallation(const QString &bundleDir, const QString &target, QString &failure)
{
    QDir().mkpath(target);
    QProcess copy;
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), bundleDir + QStringLiteral("/Contents"), target});
    if (copy.waitForFinished(-1) && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0)
        return true;
    failure = QStringLiteral("cannot copy %1: %2").arg(quoted(bundleDir), QString::fromLocal8Bit(copy.readAll()).trimmed());
    return false;
}

// Both product inis verify and every file they name is there as named. `updaterProduct`
// receives every file line of the updater ini.
QString checkInis(const CheckRequest &request, SiteFiles &files, const QString &workDir,
                  UpdateLists &updaterProduct)
{
    QString failure;
    for (int type : {0, 1}) {
        const QString temp = workDir + QStringLiteral("/ini-%1").arg(type);
        const QByteArray key = type == 0 ? request.updaterKey : request.clientKey;
        if (!fetchProductIni(request.versionDir, type, {key}, temp, failure)
            || !checkNamedFiles(type, temp, files, failure))
            return failure;
    }
    buildWorkLists(0, workDir + QStringLiteral("/ini-0"), workDir + QStringLiteral("/nothing-installed"),
                   updaterProduct, failure);
    return QString();
}

// What the web server's user would meet: the site folder, the version folder with
// everything in it, and the version reply.
QStringList checkServedModes(const CheckRequest &request)
{
    QStringList problems;
    const QString reply = QDir(request.site).filePath(QLatin1String(kVersionsReplyName));
    for (const QString &entry : {request.site, reply}) {
        const QString problem = servedModeProblem(entry, QFileInfo(entry).fileName());
        if (!problem.isEmpty())
            problems << problem;
    }
    // A staged release is named as it will be served.
    return problems + servedModeProblems(request.versionDir, QString::number(request.version));
}

// The reply a publish finds may name only older releases, or be missing on a new site.
QString checkReply(const CheckRequest &request, QString &summary)
{
    QString failure;
    if (request.staged && !QFileInfo::exists(QDir(request.site).filePath(QLatin1String(kVersionsReplyName)))) {
        summary = QStringLiteral("none on the site yet");
        return QString();
    }
    return checkVersionsReply(request.site, request.staged ? request.version : 0, summary, failure)
        ? QString() : failure;
}

bool readReference(const CheckRequest &request, const QString &workDir, ProgressLine &progress,
                   Bundle &reference, QString &failure)
{
    QString bundleDir = request.referenceBundle;
    if (bundleDir.isEmpty()) {
        bundleDir = workDir + QStringLiteral("/reference");
        QMap<QString, int> deletions;
        if (!rebuildRelease(request.versionDir, {request.clientKey}, bundleDir, request.jobs, progress,
                            deletions, failure))
            return false;
    }
    return readBundle(bundleDir, reference, failure);
}

// Step one leaves the new updater in its temp dir: each file of the updater product as the
// reference has it, and nothing of the reference's updater bundle missing.
QString compareAssembledUpdater(const QString &tempDir, const UpdateLists &updaterProduct,
                                const Bundle &reference)
{
    QString program;
    QSet<QString> listed;
    for (const ReplaceEntry &entry : updaterProduct.replacements) {
        const QString path = entry.targetPath();
        listed.insert(path);
        if (path.endsWith(QLatin1Char('/') + kUpdaterProgram))
            program = path;
        const auto expected = reference.files.constFind(path);
        if (expected == reference.files.constEnd())
            return QStringLiteral("the updater product's %1 is not in the reference").arg(path);
        if (!CheckSigFunc(tempDir + QLatin1Char('/') + assembledPath(entry), expected->sha512).run())
            return QStringLiteral("the new updater's %1 differs from the reference").arg(path);
    }
    if (program.isEmpty())
        return QStringLiteral("the updater product holds no program at .../%1").arg(kUpdaterProgram);
    const QString bundle = program.left(program.size() - kUpdaterProgram.size());
    for (const BundleFile &file : reference.files) {
        if (file.path.startsWith(bundle) && !listed.contains(file.path))
            return QStringLiteral("the new updater lacks %1").arg(file.path);
    }
    return QString();
}

QStringList linksBelow(const QString &contents)
{
    QStringList links;
    QDirIterator it(contents, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileInfo().isSymLink())
            links << QDir(contents).relativeFilePath(it.filePath());
    }
    return links;
}

QString describe(const ReplayCounts &one, const ReplayCounts &two)
{
    return QStringLiteral("step one: %1 patched, %2 whole; step two: %3 patched, %4 whole, %5 deleted")
        .arg(one.patched).arg(one.whole).arg(two.patched).arg(two.whole).arg(two.deleted);
}

// Both steps of an update from `earlier`, then the installation against the reference.
QString replayUpdate(const CheckRequest &request, const EarlierRelease &earlier, SiteFiles &files,
                     const Bundle &reference, const UpdateLists &updaterProduct,
                     const QString &dir, ProgressLine &progress, QString &counts)
{
    QString failure;
    const QString install = dir + QStringLiteral("/install");
    if (!copyInstallation(earlier.bundleDir, install, failure))
        return failure;
    ReplayStep step;
    step.version = request.version;
    step.installContents = install + QStringLiteral("/Contents");
    step.jobs = request.jobs;
    step.label = earlier.label;

    step.updateType = 0;
    step.publicKeys = {request.updaterKey};
    step.tempDir = dir + QStringLiteral("/step-one");
    ReplayCounts one, two;
    if (!replayStep(step, files, progress, one, failure))
        return QStringLiteral("step one: ") + failure;
    failure = compareAssembledUpdater(step.tempDir, updaterProduct, reference);
    if (!failure.isEmpty())
        return QStringLiteral("step one: ") + failure;

    step.updateType = 1;
    step.publicKeys = {request.clientKey};
    step.tempDir = dir + QStringLiteral("/step-two");
    if (!replayStep(step, files, progress, two, failure))
        return QStringLiteral("step two: ") + failure;
    const QStringList linksBefore = linksBelow(step.installContents);
    MainWindow::repairClientLinks(step.installContents + QLatin1Char('/'));

    Bundle result;
    if (!readBundle(install, result, failure))
        return failure;
    // The updater makes these links after every update whatever the release holds; a bundle
    // without them is no fault of the release.
    for (const QString &link : result.links.keys()) {
        if (!linksBefore.contains(link) && !reference.links.contains(link))
            result.links.remove(link);
    }
    // Only a bundle knows modes and links; a release rebuilt from the site has neither.
    CompareRules rules;
    rules.modes = rules.links = earlier.isBundle && !request.referenceBundle.isEmpty();
    failure = firstDifference(result, reference, rules);
    if (!failure.isEmpty())
        return QStringLiteral("step two: ") + failure;
    counts = describe(one, two);
    return QString();
}

} // namespace

bool checkRelease(const CheckRequest &request)
{
    std::printf("check of version %d in %s against %s\n", request.version, qPrintable(request.site),
                request.referenceBundle.isEmpty() ? "its own whole files"
                                                  : qPrintable(request.referenceBundle));
    // Modes are compared as an updater makes new files on a user's machine.
    ::umask(022);
    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("vxrelease-check-XXXXXX")));
    if (!work.isValid()) {
        return reportPart(QStringLiteral("work folder"), {QStringLiteral("cannot create a temporary folder")});
    }
    ProgressLine progress;
    SiteFiles files(request.versionDir);
    UpdateLists updaterProduct;
    const QString inis = checkInis(request, files, work.path(), updaterProduct);
    reportPart(QStringLiteral("product inis and the files they name"), problems(inis));
    bool passed = reportPart(QStringLiteral("modes for the web server"), checkServedModes(request));
    QString replySummary;
    const QString reply = checkReply(request, replySummary);
    passed = reportPart(QStringLiteral("version reply"), problems(reply), replySummary) && passed;
    if (!inis.isEmpty())
        return false;

    Bundle reference;
    QString failure;
    const bool haveReference = readReference(request, work.path(), progress, reference, failure);
    progress.clear();
    reportPart(QStringLiteral("reference"), problems(failure));
    if (!haveReference)
        return false;

    for (int i = 0; i < request.earlier.size(); ++i) {
        const EarlierRelease &earlier = request.earlier[i];
        const QString dir = work.path() + QStringLiteral("/earlier-%1").arg(i);
        QString counts;
        failure = replayUpdate(request, earlier, files, reference, updaterProduct, dir, progress, counts);
        progress.clear();
        QDir(dir).removeRecursively();
        passed = reportPart(QStringLiteral("from ") + earlier.label, problems(failure), counts) && passed;
    }
    return passed;
}

bool rebuildEarlierReleases(const QString &site, const QList<int> &versions,
                            const QList<QByteArray> &publicKeys, const QString &workDir, int jobs,
                            QList<EarlierRelease> &earlier, QString &failure)
{
    ProgressLine progress;
    for (int version : versions) {
        EarlierRelease release;
        release.label = QStringLiteral("version %1 of the site").arg(version);
        release.bundleDir = workDir + QStringLiteral("/version-%1").arg(version);
        release.isBundle = false;
        const QString versionDir = QDir(site).filePath(QString::number(version));
        if (!QFileInfo(versionDir).isDir()) {
            failure = QStringLiteral("version %1 is not on the site %2").arg(version).arg(quoted(site));
            return false;
        }
        if (!rebuildRelease(versionDir, publicKeys, release.bundleDir, jobs, progress,
                            release.deletions, failure))
            return false;
        earlier << release;
    }
    return true;
}
