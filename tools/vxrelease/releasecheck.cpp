#include "releasecheck.h"

#include "bundlefiles.h"
#include "checkreport.h"
#include "checksigfunc.h"
#include "inidownloadtaskspecification.h"
#include "installedmode.h"
#include "keyrules.h"
#include "mainwindow.h"
#include "progressline.h"
#include "replaystep.h"
#include "servedmodes.h"
#include "sitefiles.h"
#include "sitehistory.h"
#include "toolfiles.h"
#include "updaterkeys.h"
#include "versionsreply.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>

namespace {

const QString kUpdaterProgramInBundle = QStringLiteral("Contents/MacOS/update");

QStringList problems(const QString &failure)
{
    return failure.isEmpty() ? QStringList() : QStringList{failure};
}

QStringList prefixed(const QString &prefix, const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out << prefix + line;
    return out;
}

// The installation is a copy: the bundle a release engineer keeps must not change. Without a
// bundle it is an installation that has nothing yet.
bool copyInstallation(const QString &bundleDir, const QString &target, QString &failure)
{
    QDir().mkpath(target);
    if (bundleDir.isEmpty())
        return QDir().mkpath(target + QStringLiteral("/Contents"));
    QProcess copy;
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QStringLiteral("cp"), {QStringLiteral("-a"), bundleDir + QStringLiteral("/Contents"), target});
    if (copy.waitForFinished(-1) && copy.exitStatus() == QProcess::NormalExit && copy.exitCode() == 0)
        return true;
    failure = QStringLiteral("cannot copy %1: %2").arg(quoted(bundleDir), QString::fromLocal8Bit(copy.readAll()).trimmed());
    return false;
}

// The version folders of `site` other than `version`, newest first.
QList<int> otherVersions(const QString &site, int version)
{
    QList<int> found;
    for (const QString &name : QDir(site).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int number = name.toInt(&ok);
        if (ok && number != version)
            found << number;
    }
    std::sort(found.rbegin(), found.rend());
    return found;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An ini copied from another version's folder verifies, and the files it names lie in this
// folder under the same names, so each one that changed since would be blamed on its own:
// the version whose ini it is. 0 when it is no other version's.
int versionOfIni(const CheckRequest &request, int type, const QString &workDir)
{
    const QString name = IniDownloadTaskSpecification::productIniName(type);
    const QByteArray ini = fileBytes(workDir + QStringLiteral("/ini-%1/").arg(type) + name);
    for (int other : otherVersions(request.site, request.version)) {
        const QString temp = workDir + QStringLiteral("/other-%1-%2").arg(other).arg(type);
        QString failure;
        if (unpackProductIni(QDir(request.site).filePath(QString::number(other)), type, temp, failure)
            && fileBytes(temp + QLatin1Char('/') + name) == ini)
            return other;
    }
    return 0;
}

// Both product inis verify and every file they name is there as named. `updaterProduct`
// receives every file line of the updater ini.
QStringList checkInis(const CheckRequest &request, SiteFiles &files, const QString &workDir,
                      UpdateLists &updaterProduct)
{
    QStringList found;
    for (int type : {0, 1}) {
        const QString temp = workDir + QStringLiteral("/ini-%1").arg(type);
        const QByteArray key = type == 0 ? request.updaterKey : request.clientKey;
        QString failure;
        if (!fetchProductIni(request.versionDir, type, {key}, temp, failure)) {
            found << failure;
            continue;
        }
        QStringList problems;
        if (checkNamedFiles(type, temp, files, problems))
            continue;
        const int other = versionOfIni(request, type, workDir);
        if (other == 0) {
            found += problems;
            continue;
        }
        found << QStringLiteral("%1 is the one of version %2, not of version %3: %4 of the files it "
                                "names differ from those in %3/")
                     .arg(IniDownloadTaskSpecification::productIniName(type))
                     .arg(other)
                     .arg(request.version)
                     .arg(problems.size());
    }
    QString failure;
    if (found.isEmpty())
        buildWorkLists(0, workDir + QStringLiteral("/ini-0"), workDir + QStringLiteral("/nothing-installed"),
                       updaterProduct, failure);
    return found;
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

// Step one leaves the new updater in its temp dir: each file of the updater product as the
// reference has it, with the mode the updater gave it, and nothing of the reference's updater
// bundle missing.
QStringList compareAssembledUpdater(const QString &tempDir, const UpdateLists &updaterProduct,
                                    const Bundle &reference, const CompareRules &rules)
{
    QStringList found;
    QString program;
    QSet<QString> listed;
    for (const ReplaceEntry &entry : updaterProduct.replacements) {
        const QString path = entry.targetPath();
        listed.insert(path);
        if (path.endsWith(QLatin1Char('/') + kUpdaterProgramInBundle))
            program = path;
        const auto expected = reference.files.constFind(path);
        const QString assembled = tempDir + QLatin1Char('/') + assembledPath(entry);
        if (expected == reference.files.constEnd())
            found << QStringLiteral("the updater product's %1 is not in the reference").arg(path);
        else if (!CheckSigFunc(assembled, expected->sha512).run())
            found << QStringLiteral("the new updater's %1 differs from the reference").arg(path);
        else if (rules.comparesMode(path) && fileMode(assembled) != expected->mode)
            found << QStringLiteral("the new updater's %1 has mode %2, the reference %3")
                         .arg(path, octalMode(fileMode(assembled)), octalMode(expected->mode));
    }
    if (program.isEmpty())
        return found << QStringLiteral("the updater product holds no program at .../%1").arg(kUpdaterProgramInBundle);
    const QString bundle = program.left(program.size() - kUpdaterProgramInBundle.size());
    for (const BundleFile &file : reference.files) {
        if (file.path.startsWith(bundle) && !listed.contains(file.path))
            found << QStringLiteral("the new updater lacks %1").arg(file.path);
    }
    return found;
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

// One update the check replays: from an earlier installation, or from nothing at all, as a
// fresh installation takes the release's whole files.
struct Replay {
    QString label;
    QString bundleDir;         // the installation before the update; empty: nothing installed
    HeldKey installedUpdater;  // runs step one
    bool rebuilt = false;      // an earlier release rebuilt from the site
};

// What the updater decides of the result, and so what is compared with the reference beside
// the bytes. The mode of a file the update brings new, and of a program it replaces, is the
// updater's alone; any other file keeps the mode the installation gave it, which only a bundle
// knows, and a bundle's links stay as they were. A release rebuilt from the site has the modes
// and links the updater gave it. A fresh installation stands for the files delivered whole, not
// for a user's path: real installations start from the client's own image, with its modes.
CompareRules rulesFor(const CheckRequest &request, const Replay &replay, const Bundle &before,
                      const Bundle &result, const QStringList &made)
{
    const bool referenceIsBundle = !request.referenceBundle.isEmpty();
    CompareRules rules;
    if (replay.bundleDir.isEmpty()) {
        rules.modes = CompareRules::Modes::None;
        rules.links = CompareRules::Links::OfResult;
        return rules;
    }
    if (!replay.rebuilt && referenceIsBundle)
        return rules;
    rules.modes = CompareRules::Modes::Listed;
    for (const QString &path : result.files.keys()) {
        if (!before.files.contains(path))
            rules.modePaths.insert(path);
    }
    for (const QString &path : made) {
        if (InstalledMode::isExecutable(path))
            rules.modePaths.insert(path);
    }
    if (!replay.rebuilt)
        rules.links = CompareRules::Links::None;
    return rules;
}

struct ReplayResult {
    QStringList problems;
    QString counts;
    Bundle installation;  // after both steps
};

// Both steps of `replay`, then the installation against `reference` (none: the result is
// the reference).
ReplayResult replayUpdate(const CheckRequest &request, const Replay &replay, SiteFiles &files,
                          const Bundle *reference, const UpdateLists &updaterProduct,
                          const KnownKeys &known, const QString &dir, ProgressLine &progress)
{
    ReplayResult out;
    QString failure;
    const QString install = dir + QStringLiteral("/install");
    if (!copyInstallation(replay.bundleDir, install, failure))
        return {problems(failure), {}, {}};
    ReplayStep step;
    step.version = request.version;
    step.installContents = install + QStringLiteral("/Contents");
    step.jobs = request.jobs;
    step.label = replay.label;
    step.known = &known;

    step.updateType = 0;
    step.updater = replay.installedUpdater;
    step.tempDir = dir + QStringLiteral("/step-one");
    const QString stepOneDir = step.tempDir;
    ReplayCounts one, two;
    QStringList stepProblems;
    if (!replayStep(step, files, progress, one, stepProblems))
        return {prefixed(QStringLiteral("step one: "), stepProblems), {}, {}};
    step.updater.holder = QStringLiteral("the new updater (%1)").arg(QLatin1String(kUpdaterProgram));
    if (!keyOfUpdater(stepOneDir, step.updater.key, failure))
        return {problems(QStringLiteral("step one: the new updater: ") + failure), {}, {}};

    Bundle before;
    readBundle(install, before, failure);
    step.updateType = 1;
    step.tempDir = dir + QStringLiteral("/step-two");
    if (!replayStep(step, files, progress, two, stepProblems))
        return {prefixed(QStringLiteral("step two: "), stepProblems), {}, {}};
    const QStringList linksBefore = linksBelow(step.installContents);
    MainWindow::repairClientLinks(step.installContents + QLatin1Char('/'));
    if (!readBundle(install, out.installation, failure))
        return {problems(failure), {}, {}};
    // The updater makes these links after every update whatever the release holds; a bundle
    // without them is no fault of the release.
    for (const QString &link : out.installation.links.keys()) {
        if (!linksBefore.contains(link) && !(reference && reference->links.contains(link)))
            out.installation.links.remove(link);
    }
    const Bundle &against = reference ? *reference : out.installation;
    const CompareRules rules = rulesFor(request, replay, before, out.installation, two.made);
    out.problems = prefixed(QStringLiteral("step one: "),
                            compareAssembledUpdater(stepOneDir, updaterProduct, against, rules));
    if (reference)
        out.problems += prefixed(QStringLiteral("step two: "), differences(out.installation, *reference, rules));
    out.counts = describe(one, two);
    return out;
}

// The keys the inis are signed with, named, and the demo key only where it is meant.
QStringList checkKeys(const CheckRequest &request, const KnownKeys &known, const QString &workDir,
                      const HeldKey &nextUpdater, const QList<HeldKey> &installedUpdaters,
                      QString &details)
{
    QList<QPair<QString, QByteArray>> keys;
    QStringList signers;
    for (int type : {0, 1}) {
        const QString name = IniDownloadTaskSpecification::productIniName(type);
        const QString ini = workDir + QStringLiteral("/ini-%1/").arg(type) + name;
        const QByteArray signer = known.signerKeyOf(ini);
        signers << QStringLiteral("%1 signed with %2").arg(name, keyName(signer));
        keys << qMakePair(QStringLiteral("the key %1 is signed with").arg(name), signer);
    }
    details = signers.join(QStringLiteral("; "));
    keys << qMakePair(QStringLiteral("the key %1 holds").arg(nextUpdater.holder), nextUpdater.key);
    for (const HeldKey &held : installedUpdaters)
        keys << qMakePair(QStringLiteral("the key %1 holds").arg(held.holder), held.key);
    // One word on the demo key is enough, wherever it is first met.
    for (const auto &key : keys) {
        const QString problem = demoKeyProblem(key.first, key.second, request.demoKeyMeant);
        if (!problem.isEmpty())
            return {problem};
    }
    return {};
}

// The updater of every earlier installation, with the key built into it; where that cannot
// be read, why, in `unreadable` at the same index.
QList<HeldKey> installedUpdaters(const QList<EarlierRelease> &earlier, QStringList &unreadable)
{
    QList<HeldKey> held;
    for (const EarlierRelease &release : earlier) {
        HeldKey updater{QStringLiteral("the updater of ") + release.label, {}};
        QString reason;
        keyOfUpdater(release.bundleDir + QStringLiteral("/Contents"), updater.key, reason);
        held << updater;
        unreadable << reason;
    }
    return held;
}

} // namespace

bool checkRelease(const CheckRequest &request)
{
    if (!request.served)
        std::printf("check of version %d in %s against %s\n", request.version, qPrintable(request.site),
                    request.referenceBundle.isEmpty() ? "its own whole files"
                                                      : qPrintable(request.referenceBundle));
    // Modes are compared as an updater makes new files on a user's machine.
    ::umask(022);
    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("vxrelease-check-XXXXXX")));
    if (!work.isValid())
        return reportPart(QStringLiteral("work folder"), {QStringLiteral("cannot create a temporary folder")});
    ProgressLine progress;
    SiteFiles files(request.versionDir);
    UpdateLists updaterProduct;
    const QStringList inis = checkInis(request, files, work.path(), updaterProduct);
    reportPart(QStringLiteral("product inis and the files they name"), inis);
    bool passed = true;
    if (!request.served) {
        passed = reportPart(QStringLiteral("modes for the web server"), checkServedModes(request));
        QString replySummary;
        const QString reply = checkReply(request, replySummary);
        passed = reportPart(QStringLiteral("version reply"), problems(reply), replySummary) && passed;
    }
    if (!inis.isEmpty())
        return false;

    KnownKeys known;
    for (const QByteArray &key : QList<QByteArray>{request.clientKey, request.updaterKey, demoPublicKey()}
                                     + request.siteKeys)
        known.add(key);
    QStringList unreadable;
    const QList<HeldKey> installed = installedUpdaters(request.earlier, unreadable);
    for (const HeldKey &held : installed)
        known.add(held.key);

    // A fresh installation takes every file whole; without a bundle, what it ends as is the
    // release the other installations must end as.
    Bundle bundle;
    QString failure;
    const bool haveBundle = !request.referenceBundle.isEmpty();
    if (haveBundle && !readBundle(request.referenceBundle, bundle, failure))
        return reportPart(QStringLiteral("a fresh installation"), problems(failure)) && false;
    const Replay fresh{QStringLiteral("a fresh installation"), QString(),
                       HeldKey{QStringLiteral("the updater of a fresh installation"), request.updaterKey}, false};
    const ReplayResult freshResult = replayUpdate(request, fresh, files, haveBundle ? &bundle : nullptr,
                                                  updaterProduct, known, work.path() + QStringLiteral("/fresh"),
                                                  progress);
    progress.clear();
    passed = reportPart(QStringLiteral("a fresh installation (every file whole)"), freshResult.problems,
                        freshResult.counts) && passed;
    if (!freshResult.problems.isEmpty() && !haveBundle)
        return false;
    const Bundle &reference = haveBundle ? bundle : freshResult.installation;

    HeldKey nextUpdater{QStringLiteral("the new updater (%1)").arg(QLatin1String(kUpdaterProgram)), {}};
    QStringList keyProblems;
    if (!keyOfUpdater(reference.contentsDir, nextUpdater.key, failure))
        keyProblems << failure;
    QString keyDetails;
    keyProblems += checkKeys(request, known, work.path(), nextUpdater, installed, keyDetails);
    passed = reportPart(QStringLiteral("keys"), keyProblems, keyDetails) && passed;

    for (int i = 0; i < request.earlier.size(); ++i) {
        const EarlierRelease &earlier = request.earlier[i];
        const Replay replay{earlier.label, earlier.bundleDir, installed[i], !earlier.isBundle};
        const QString dir = work.path() + QStringLiteral("/earlier-%1").arg(i);
        const ReplayResult result = unreadable[i].isEmpty()
            ? replayUpdate(request, replay, files, &reference, updaterProduct, known, dir, progress)
            : ReplayResult{{unreadable[i]}, {}, {}};
        progress.clear();
        QDir(dir).removeRecursively();
        passed = reportPart(QStringLiteral("from ") + earlier.label, result.problems, result.counts) && passed;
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
