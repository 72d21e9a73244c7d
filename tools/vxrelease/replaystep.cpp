/*
 * Replays one update step from a published version folder using the updater's own classes.
 * replayStep unpacks the product ini and its signature into the step's temp dir and requires the
 * running updater's key to verify it. It then runs the updater's parser against the installation,
 * checks every listed download against the version folder and makes every replacement in parallel
 * jobs. Step one (updateType 0) assembles the new updater in the temp dir and finishes its bundle
 * there; step two makes each file beside the installed one, swaps it in and runs the deletions
 * last. fetchProductIni, namedFiles and checkNamedFiles reuse the unpack and parse parts to
 * inspect a version folder without installing.
 */
#include "replaystep.h"

#include "checksigfunc.h"
#include "configuration.h"
#include "filedeletelisttaskspecification.h"
#include "filedeletetaskspecification.h"
#include "filefuncpatch.h"
#include "fileunpackfunc_lzma2.h"
#include "inidownloadtaskspecification.h"
#include "installswap.h"
#include "jobpool.h"
#include "makedownloadreplacelistfunc.h"
#include "progressline.h"
#include "sitefiles.h"
#include "unpacktask.h"
#include "updateselfunziptaskspecification.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cstdio>
#include <vector>

namespace {

const QString kPatchSuffix = QStringLiteral("_patch_");

QString shown(const QString &section, const QString &name)
{
    // Names a delivered file in messages, e.g. "client/MacOS/app".
    return section + QLatin1Char('/') + name;
}

// The updater's download writes a new file, whatever mode the file has on the server.
bool download(const QString &source, const QString &target)
{
    QFile in(source), out(target);
    // Removing the target first makes the copy a newly created file rather than an existing one
    // rewritten with its old mode.
    QFile::remove(target);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    while (!in.atEnd()) {
        // Copies in 1 MiB blocks; an empty read before the end or a short write fails the
        // download.
        const QByteArray block = in.read(1 << 20);
        if (block.isEmpty() || out.write(block) != block.size())
            return false;
    }
    return out.flush();
}

using Production = ReplaceEntry::Production;

// The newest format the updater that applies the step reads: step one is applied by the
// updater already installed, and those released before format 2 read format 1 only.
vxpatch::PatchFormat formatReadIn(int updateType)
{
    return updateType == 0 ? vxpatch::PatchFormat::One : NewestPatchFormat();
}

bool produce(const ReplaceEntry &entry, const QString &source, const QString &patch,
             const QString &oldFile, const QString &target, vxpatch::PatchFormat format)
{
    // Targets can lie in folders that do not exist yet, in the temp dir or deep in the
    // installation.
    QDir().mkpath(QFileInfo(target).absolutePath());
    switch (entry.production()) {
    case Production::DELIVERED:
        return download(source, target);
    case Production::PATCHED:
        return FileFuncPatch::patchFile(oldFile, patch, target, format);
    case Production::UNPACKED:
        return unpackFileNow(source, target, format);
    }
    // Reached only for a production value the switch does not list.
    return false;
}

// Makes the final file of `entry` at `target` and checks it against its line.
bool produceChecked(const ReplaceEntry &entry, const SiteFiles &files, const QString &oldFile,
                    const QString &target, vxpatch::PatchFormat format, QString &failure)
{
    const bool patched = entry.production() == Production::PATCHED;
    // For a patched entry the file named in messages is the patch, for the others the delivered
    // file itself; both source and patch paths are worked out, and produce uses the one its
    // production needs.
    const QString delivered = shown(entry.section, patched ? entry.patchName : entry.name);
    const QString source = files.path(entry.section, entry.name);
    const QString patch = files.path(entry.section, entry.patchName);
    if (!produce(entry, source, patch, oldFile, target, format)) {
        failure = patched ? QStringLiteral("the patch %1 does not apply to the installed %2")
                                .arg(delivered, entry.targetPath())
                          : QStringLiteral("%1 cannot be unpacked").arg(delivered);
        // A file a newer updater would read is one the step's updater cannot.
        if (format != NewestPatchFormat()
            && produce(entry, source, patch, oldFile, target, NewestPatchFormat())) {
            // A second try with the newest format tells a file in too new a format from one that
            // is broken; when that try succeeds, its output is removed and the message names the
            // format.
            failure = QStringLiteral("%1 is in patch format %2, which the updater that applies "
                                     "this step does not read")
                          .arg(delivered)
                          .arg(static_cast<uint32_t>(NewestPatchFormat()));
            QFile::remove(target);
        }
        return false;
    }
    // An entry whose line carries no hash is accepted once it is made.
    if (!entry.hash.isEmpty() && !CheckSigFunc(target, entry.hash).run()) {
        failure = patched ? QStringLiteral("the patch %1 does not reproduce %2")
                                .arg(delivered, entry.targetPath())
                          : QStringLiteral("%1 does not unpack to the %2 its line gives")
                                .arg(delivered, entry.targetPath());
        return false;
    }
    return true;
}

// Step one builds the new updater in the temp dir and leaves the installation alone.
bool assemble(const ReplayStep &step, const ReplaceEntry &entry, const SiteFiles &files,
              QString &failure)
{
    // A patch applies to the installed file, and the result goes to the entry's assembled path in
    // the temp dir, read in the format the installed updater understands.
    return produceChecked(entry, files, step.installContents + QLatin1Char('/') + entry.targetPath(),
                          step.tempDir + QLatin1Char('/') + assembledPath(entry),
                          formatReadIn(step.updateType), failure);
}

// Step two makes each file beside the installed one and swaps it in, as the updater does.
bool install(const ReplayStep &step, const ReplaceEntry &entry, const SiteFiles &files,
             QString &failure)
{
    const QString destination =
        QDir::cleanPath(step.installContents + QLatin1Char('/') + entry.targetPath());
    // The staging name comes from the destination and the version, so the new file lies beside the
    // installed one until the swap.
    const QString staging = InstallSwap::stagingName(destination, step.version);
    if (!produceChecked(entry, files, destination, staging, formatReadIn(step.updateType),
                        failure)) {
        // A file that fails leaves no staging copy behind.
        QFile::remove(staging);
        return false;
    }
    RollbackDataList records;
    if (InstallSwap::swap(staging, destination, entry.targetPath(), step.version, false, {}, &records)
        != InstallSwap::SWAPPED) {
        failure = QStringLiteral("%1 cannot take the place of the installed file").arg(entry.targetPath());
        QFile::remove(staging);
        return false;
    }
    // The swap's records are used only to clear what it set aside; the replay keeps no rollback.
    InstallSwap::removeSetAside(records);
    return true;
}

// Every file is made, so that each one that fails is named.
bool produceAll(const ReplayStep &step, const UpdateLists &lists, SiteFiles &files,
                ProgressLine &progress, QStringList &problems)
{
    const QList<ReplaceEntry> &entries = lists.replacements;
    // One failure slot per entry lets the jobs write their reasons without sharing a string, and
    // keepGoing lets every job run, so all failing files are reported in entry order.
    std::vector<QString> failures(size_t(entries.size()));
    JobList jobs;
    jobs.count = entries.size();
    jobs.keepGoing = true;
    jobs.run = [&](int index) {
        const ReplaceEntry &entry = entries[index];
        QString &reason = failures[size_t(index)];
        return step.updateType == 0 ? assemble(step, entry, files, reason)
                                    : install(step, entry, files, reason);
    };
    // Progress reads like "<label>: patching MacOS/app"; any entry neither patched nor delivered
    // is shown as unpacking.
    jobs.label = [&](int index) {
        const ReplaceEntry &entry = entries[index];
        const Production production = entry.production();
        const QString doing = production == Production::PATCHED     ? QStringLiteral("patching ")
                              : production == Production::DELIVERED ? QStringLiteral("copying ")
                                                                    : QStringLiteral("unpacking ");
        return step.label + QStringLiteral(": ") + doing + entry.targetPath();
    };
    if (runJobs(jobs, step.jobs, progress))
        return true;
    for (const QString &reason : failures) {
        if (!reason.isEmpty())
            problems << reason;
    }
    return false;
}

// Deletions come last, as in the updater: only a complete installation loses files.
int deleteAll(const ReplayStep &step, const UpdateLists &lists)
{
    int deleted = 0;
    for (const DeleteEntry &entry : lists.deletions) {
        // Entries for which the delete list gives no path are skipped and not counted; the others
        // count once their delete task has run, and doOp's outcome does not change the count.
        const QString path = FileDeleteListTaskSpecification::pathToDelete(step.installContents, entry);
        if (path.isEmpty())
            continue;
        FileDeleteTaskSpecification(false, path, entry.recursive, nullptr, 1.0).doOp();
        ++deleted;
    }
    return deleted;
}

// The updater that runs the step checks the ini with the key built into it, and no other.
bool acceptedByUpdater(const ReplayStep &step, QString &failure)
{
    const QString ini =
        step.tempDir + QLatin1Char('/') + IniDownloadTaskSpecification::productIniName(step.updateType);
    // Only step.updater.key is tried here, unlike fetchProductIni, which accepts any of its keys.
    if (CheckSigFunc(ini, QString(), step.updater.key).run())
        return true;
    // Without KnownKeys the refusal names the signer only as "another key".
    const QString signer = step.known ? step.known->signerOf(ini) : QStringLiteral("another key");
    failure = step.updateType == 0 ? stepOneRefusal(signer, step.updater) : stepTwoRefusal(signer, step.updater);
    return false;
}

} // namespace

QString assembledPath(const ReplaceEntry &entry)
{
    return entry.assembledPath();
}

bool unpackProductIni(const QString &versionDir, int updateType, const QString &tempDir,
                      QString &failure)
{
    const QString name = IniDownloadTaskSpecification::productIniName(updateType);
    // The version folder holds the ini packed as NAME._lzma2_ with its signature beside it as
    // NAME.sig, and both must be regular files before anything is unpacked.
    const QString packed = versionDir + QLatin1Char('/') + name + QStringLiteral("._lzma2_");
    const QString signature = versionDir + QLatin1Char('/') + name + QStringLiteral(".sig");
    const QString ini = tempDir + QLatin1Char('/') + name;
    QDir().mkpath(tempDir);
    for (const QString &file : {packed, signature}) {
        if (!QFileInfo(file).isFile()) {
            failure = QStringLiteral("%1 is missing").arg(QFileInfo(file).fileName());
            return false;
        }
    }
    // Unpacked in the format the step's updater reads, so an ini packed in a newer format fails
    // here as it would for that updater.
    if (!FileUnpackFunc_lzma2::unpackFile(packed, ini, formatReadIn(updateType))) {
        failure = QStringLiteral("%1._lzma2_ cannot be unpacked").arg(name);
        return false;
    }
    // QFile::copy does not overwrite, so a signature left by an earlier run is removed first.
    QFile::remove(ini + QStringLiteral(".sig"));
    if (!QFile::copy(signature, ini + QStringLiteral(".sig"))) {
        failure = QStringLiteral("%1.sig cannot be read").arg(name);
        return false;
    }
    return true;
}

bool fetchProductIni(const QString &versionDir, int updateType, const QList<QByteArray> &publicKeys,
                     const QString &tempDir, QString &failure, QByteArray *signer)
{
    if (!unpackProductIni(versionDir, updateType, tempDir, failure))
        return false;
    const QString name = IniDownloadTaskSpecification::productIniName(updateType);
    // Keys are tried in order and the first that verifies is reported; the ini stays unpacked in
    // tempDir either way.
    for (const QByteArray &key : publicKeys) {
        if (CheckSigFunc(tempDir + QLatin1Char('/') + name, QString(), key).run()) {
            if (signer)
                *signer = key;
            return true;
        }
    }
    failure = QStringLiteral("the signature of %1 does not verify with the key given").arg(name);
    return false;
}

bool buildWorkLists(int updateType, const QString &tempDir, const QString &installContents,
                    UpdateLists &lists, QString &failure)
{
    Configuration configuration;
    configuration.m_UpdateType = updateType;
    configuration.m_TempDir = tempDir;
    configuration.m_InstallDir = installContents + QLatin1Char('/');
    MakeDownloadReplaceListFunc parser(&configuration, &lists);
    QStringList said;
    // The parser reports through its message signal; every line is kept, and the last one becomes
    // the failure.
    QObject::connect(&parser, &ASyncFunc::message, [&said](const QString &text) { said << text; });
    const bool ok = parser.run();
    // The parser opens with one line on what it compiles; anything more is a complaint.
    if (ok && said.size() <= 1)
        return true;
    failure = QStringLiteral("%1: %2").arg(IniDownloadTaskSpecification::productIniName(updateType),
                                           said.isEmpty() ? QStringLiteral("not read") : said.last());
    return false;
}

bool namedFiles(int updateType, const QString &tempDir, QList<DownloadEntry> &named, QString &failure)
{
    UpdateLists lists;
    // Parsing against a folder that does not exist makes every file a whole download, so the patch
    // lines are read from the ini below.
    if (!buildWorkLists(updateType, tempDir, tempDir + QStringLiteral("/nothing-installed"), lists, failure))
        return false;
    named = lists.downloads;
    QSettings ini(tempDir + QLatin1Char('/') + IniDownloadTaskSpecification::productIniName(updateType),
                  QSettings::IniFormat);
    for (const QString &section : ini.childGroups()) {
        ini.beginGroup(section);
        for (const QString &key : ini.allKeys()) {
            if (!key.endsWith(kPatchSuffix))
                continue;
            // The parser has already refused a patch line of another shape.
            const QStringList fields = ini.value(key).toString().split(QStringLiteral("::"));
            // A value such as "HASH::SIZE" gives the hash from fields[0] and the size from
            // fields[1]; the final true marks the entry as a patch.
            named << DownloadEntry{section, key, fields[0], fields[1].toULongLong(), true};
        }
        ini.endGroup();
    }
    return true;
}

bool checkNamedFiles(int updateType, const QString &tempDir, SiteFiles &files, QStringList &problems)
{
    QList<DownloadEntry> named;
    QString failure;
    if (!namedFiles(updateType, tempDir, named, failure)) {
        problems << failure;
        return false;
    }
    // Only problems added here decide the result, and every named file is checked rather than
    // stopping at the first.
    const int before = problems.size();
    for (const DownloadEntry &file : named) {
        if (!files.check(file.section, file.name, file.hash, file.size, failure))
            problems << failure;
    }
    return problems.size() == before;
}

bool replayStep(const ReplayStep &step, SiteFiles &files, ProgressLine &progress,
                ReplayCounts &counts, QStringList &problems)
{
    UpdateLists lists;
    QString failure;
    // The order matters: acceptedByUpdater and buildWorkLists both read the ini that
    // unpackProductIni leaves in the temp dir.
    if (!unpackProductIni(files.versionDir(), step.updateType, step.tempDir, failure)
        || !acceptedByUpdater(step, failure)
        || !buildWorkLists(step.updateType, step.tempDir, step.installContents, lists, failure)) {
        problems << failure;
        return false;
    }
    // The updater fetches every file before it installs one: a file that is not as its line
    // says stops it there.
    const int before = problems.size();
    for (const DownloadEntry &download : lists.downloads) {
        if (!files.check(download.section, download.name, download.hash, download.size, failure))
            problems << failure;
    }
    // Files are made only when every download checked out, matching the updater, which stops
    // before it installs anything.
    if (problems.size() != before || !produceAll(step, lists, files, progress, problems))
        return false;
    for (const ReplaceEntry &entry : lists.replacements) {
        // Delivered and unpacked files both count as whole.
        ++(entry.production() == Production::PATCHED ? counts.patched : counts.whole);
        counts.made << entry.targetPath();
    }
    // Only step two touches the installation, so only it deletes; step one instead completes the
    // new updater's bundle in the temp dir.
    if (step.updateType == 1) {
        counts.deleted += deleteAll(step, lists);
        return true;
    }
    UpdateSelfUnzipTaskSpecification::finishBundleFiles(lists.replacements, step.tempDir);
    UpdateSelfUnzipTaskSpecification::makeBundleLinks(step.tempDir);
    return true;
}
