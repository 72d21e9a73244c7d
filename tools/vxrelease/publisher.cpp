/*
 * Runs a publish from start to end. It reads the keys and the description, then the new bundle and
 * the earlier bundles, which are given with --from or rebuilt into a temporary history folder. It
 * refuses early when the signing keys do not match the keys the updaters hold. The plan is then
 * filled: earlier deletions are inherited, forms an earlier release already serves are reused, and
 * the remaining packing and patching jobs run in parallel before the smallest form of each file is
 * chosen. Everything is written into a hidden staging folder, checked, and renamed to the version
 * folder only if the check passes.
 */
#include "publisher.h"

#include "bundlefiles.h"
#include "crypt_exception.h"
#include "deliverychoice.h"
#include "enginecalls.h"
#include "jobpool.h"
#include "keyrules.h"
#include "keyfiles.h"
#include "productini.h"
#include "progressline.h"
#include "publishsummary.h"
#include "releasecheck.h"
#include "releaseplan.h"
#include "rsasignature.h"
#include "servedmodes.h"
#include "toolfiles.h"
#include "updaterkeys.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

const QString kClientIni = QStringLiteral("vx3_client_macosx.ini");
const QString kUpdaterIni = QStringLiteral("update_macosx.ini");

// Prints one problem with the command's prefix and returns the exit code 1, so callers can return
// its result directly.
int fail(const QString &text)
{
    std::fprintf(stderr, "vxrelease publish: %s\n", qPrintable(text));
    return 1;
}

int fail(const QStringList &problems)
{
    for (const QString &problem : problems)
        fail(problem);
    return 1;
}

bool writeFile(const QString &path, const QByteArray &data, QString &reason)
{
    // Keys may contain "/", so the folders of the target are made before the file is saved.
    QDir().mkpath(QFileInfo(path).absolutePath());
    return saveWholeFile(path, data, reason);
}

// One form of a whole file or one patch. A job fills its own slot only: a patch its record
// in the plan, a form the job's bytes; the forms of a file meet once every job has run.
struct Job {
    // Points into plan.files, so both pointers stay valid only while that list is not resized
    // between makeJobs and chooseDeliveries.
    FileDelivery *delivery = nullptr;
    PatchDelivery *patch = nullptr;  // null: pack the whole file in `form`
    PackForm form = PackForm::Plain;
    // Filled by a form job, then moved out by chooseDeliveries.
    QByteArray packed;
    QString reason;
};

Job packJob(FileDelivery &delivery, PackForm form)
{
    Job job;
    job.delivery = &delivery;
    job.form = form;
    return job;
}

Job patchJob(FileDelivery &delivery, PatchDelivery &patch)
{
    Job job;
    job.delivery = &delivery;
    job.patch = &patch;
    return job;
}

std::vector<Job> makeJobs(ReleasePlan &plan)
{
    std::vector<Job> jobs;
    for (FileDelivery &delivery : plan.files) {
        // Raw files are served as they are, and a file reused from an earlier release already has
        // its packed form, so neither gets form jobs; their patches are still made.
        const bool pack = !delivery.raw && delivery.reusedFrom < 0;
        if (pack)
            jobs.push_back(packJob(delivery, PackForm::ExecutableAware));
        for (PatchDelivery &patch : delivery.patches)
            jobs.push_back(patchJob(delivery, patch));
        // Each packed file queues ExecutableAware, its patches, Plain and Gzip in that order, and
        // the stable sort keeps this order within one file. All of a 20 MB file's jobs come before
        // a 5 MB file's, and two files of equal size keep plan order.
        if (pack) {
            jobs.push_back(packJob(delivery, PackForm::Plain));
            jobs.push_back(packJob(delivery, PackForm::Gzip));
        }
    }
    // Largest inputs first, so that the last job to finish is a short one; of one file, the
    // longer kinds of work first.
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job &a, const Job &b) {
        return a.delivery->file.size > b.delivery->file.size;
    });
    return jobs;
}

// Each job reads its inputs itself and writes only to its own Job or PatchDelivery, so jobs share
// nothing while they run in parallel. A patch job also reads the base file and stores the patch
// bytes in the plan.
bool runJob(Job &job)
{
    QByteArray next;
    if (!readWholeFile(job.delivery->file.absolutePath, next, job.reason))
        return false;
    if (job.patch) {
        QByteArray base;
        return readWholeFile(job.patch->basePath, base, job.reason)
            && makePatch(base, next, deliveryFormat(*job.delivery), job.patch->bytes, job.reason);
    }
    return packForm(next, job.form, deliveryFormat(*job.delivery), job.packed, job.reason);
}

// Each packed file gets the smallest of its forms.
void chooseDeliveries(std::vector<Job> &jobs)
{
    // Patch jobs are skipped, and form jobs are grouped by their file; their bytes are moved
    // because the jobs no longer need them.
    QHash<FileDelivery *, QMap<PackForm, QByteArray>> forms;
    for (Job &job : jobs) {
        if (!job.patch)
            forms[job.delivery][job.form] = std::move(job.packed);
    }
    for (auto it = forms.begin(); it != forms.end(); ++it) {
        const QMap<PackForm, QByteArray> &made = it.value();
        // makeJobs gives every packed file all three forms, so each lookup finds bytes.
        const PackedFile packed = smallestDelivery(made[PackForm::ExecutableAware],
                                                   made[PackForm::Plain], made[PackForm::Gzip]);
        it.key()->packed = packed.bytes;
        // The served name is the file's name plus the chosen form's suffix, and both
        // writeDeliveries and the ini use this key.
        it.key()->key = it.key()->name + packed.suffix;
    }
}

bool runAllJobs(ReleasePlan &plan, int threads, QString &reason)
{
    std::vector<Job> jobs = makeJobs(plan);
    JobList list;
    list.count = int(jobs.size());
    // The lambdas hold jobs by reference, and runJobs uses them before this function returns.
    list.run = [&jobs](int index) { return runJob(jobs[size_t(index)]); };
    list.label = [&jobs](int index) {
        const Job &job = jobs[size_t(index)];
        return (job.patch ? QStringLiteral("patching ") : QStringLiteral("packing "))
               + job.delivery->file.path;
    };
    ProgressLine progress;
    // Forms are chosen only when every job succeeded.
    if (runJobs(list, threads, progress)) {
        chooseDeliveries(jobs);
        return true;
    }
    // The reported failure is the first failed job in sorted order, which means the largest file,
    // not necessarily the first job to fail in time.
    for (const Job &job : jobs) {
        if (!job.reason.isEmpty()) {
            reason = job.delivery->file.path + QStringLiteral(": ") + job.reason;
            break;
        }
    }
    return false;
}

// Every whole file that an earlier release on the site already serves packed, in a form its
// step's updater reads, takes that form; the checks read and unpack each candidate, so they
// run on every core like the packing they save.
void reuseEarlierForms(const PublishOptions &options, ReleasePlan &plan)
{
    EarlierForms forms;
    forms.readSite(options.outDir, options.version);
    QTemporaryDir scratch;
    // With no earlier forms on the site or no scratch folder, nothing is reused and every file is
    // packed.
    if (forms.size() == 0 || !scratch.isValid())
        return;
    JobList list;
    list.count = int(plan.files.size());
    list.run = [&](int index) {
        // Each index gets its own scratch path, so parallel checks never share a file. The run
        // always reports success, so a file with no usable earlier form is simply packed later.
        forms.reuse(plan.files[index], scratch.filePath(QString::number(index)));
        return true;
    };
    list.label = [&](int index) {
        return QStringLiteral("looking for %1 on the site").arg(plan.files[index].file.path);
    };
    ProgressLine progress;
    runJobs(list, options.threads, progress);
}

// A site folder made here is served like the version folders in it.
bool makeSiteFolder(const QString &dir, QString &reason)
{
    // An existing folder is used as it is, and its modes are left untouched.
    if (QFileInfo(dir).isDir())
        return true;
    if (!QDir().mkpath(dir)) {
        reason = QStringLiteral("cannot create %1").arg(quoted(dir));
        return false;
    }
    return giveServedModes(dir, reason);
}

bool writeDeliveries(const QString &root, const ReleasePlan &plan, QString &reason)
{
    for (const FileDelivery &delivery : plan.files) {
        // Each file lands in root/section/key, the place its ini line names.
        const QString folder = root + QLatin1Char('/') + delivery.section + QLatin1Char('/');
        if (delivery.raw) {
            QDir().mkpath(QFileInfo(folder + delivery.key).absolutePath());
            if (!QFile::copy(delivery.file.absolutePath, folder + delivery.key)) {
                reason = QStringLiteral("cannot copy %1").arg(quoted(delivery.file.absolutePath));
                return false;
            }
        } else if (!writeFile(folder + delivery.key, delivery.packed, reason)) {
            return false;
        }
        for (const PatchDelivery &patch : delivery.patches) {
            // Only kept patches are written, matching the patch lines of the ini.
            if (patch.kept && !writeFile(folder + patch.key, patch.bytes, reason))
                return false;
        }
    }
    return true;
}

// The ini is signed as the updater reads it, unpacked; only the container and the signature
// are served.
bool writeSignedIni(const QString &root, const QString &name, const ReleasePlan &plan,
                    ProductIni which, const QByteArray &key, QString &reason)
{
    const QString path = root + QLatin1Char('/') + name;
    QByteArray ini, packed;
    // The ini is written through QSettings and read back, so the signed bytes are exactly the
    // bytes the container holds.
    if (!writeProductIni(path, plan, which, reason) || !readWholeFile(path, ini, reason)
        || !packContainer(ini, packed, reason))
        return false;
    QByteArray signature;
    try {
        signature = rsasignature::sign(key, ini);
    } catch (const crypt_exception &e) {
        reason = QStringLiteral("cannot sign %1: %2").arg(name, QString::fromUtf8(e.what()));
        return false;
    }
    // The plain ini is removed last, once both served files exist.
    return writeFile(path + QStringLiteral("._lzma2_"), packed, reason)
        && writeFile(path + QStringLiteral(".sig"), signature, reason) && QFile::remove(path);
}

// The signing keys and the public keys they are checked with; earlier releases may be
// signed with any key of this publish or with a site key.
struct Keys {
    QByteArray clientPrivate, updaterPrivate;
    QByteArray clientPublic, updaterPublic;
    // These are the public keys an earlier release may be signed with: the client and updater keys
    // of this publish first, then each --site-key.
    QList<QByteArray> history;
};

bool readKeys(const PublishOptions &options, Keys &keys, QString &reason)
{
    // Without --updater-key the client key signs both inis, and the two public keys are then
    // equal.
    const QString updaterKey = options.updaterPrivateKey.isEmpty() ? options.privateKey
                                                                   : options.updaterPrivateKey;
    if (!readPrivateKey(options.privateKey, keys.clientPrivate, keys.clientPublic, reason)
        || !readPrivateKey(updaterKey, keys.updaterPrivate, keys.updaterPublic, reason))
        return false;
    keys.history = {keys.clientPublic, keys.updaterPublic};
    for (const QString &path : options.siteKeys) {
        QByteArray key;
        if (!readPublicKey(path, key, reason))
            return false;
        keys.history << key;
    }
    return true;
}

bool readEarlier(const PublishOptions &options, const Keys &keys, const QString &historyDir,
                 QList<EarlierRelease> &earlier, QList<Bundle> &bundles, QString &reason)
{
    // Bundles given with --from are listed first, each labeled by its own path, and the list is
    // then handed to the rebuild.
    for (const QString &dir : options.earlierBundles)
        earlier << EarlierRelease{dir, dir, true, {}};
    if (!rebuildEarlierReleases(options.outDir, options.earlierVersions, keys.history, historyDir,
                                options.threads, earlier, reason))
        return false;
    // bundles is filled in the order of earlier, so bundles[i] belongs to earlier[i].
    for (const EarlierRelease &release : earlier) {
        Bundle bundle;
        if (!readBundle(release.bundleDir, bundle, reason))
            return false;
        bundles << bundle;
    }
    return true;
}

// The keys that sign the release against the keys of the updaters that check it: every
// earlier installation's (step one) and the new bundle's (step two). Known before anything is
// packed, so a release its users would refuse costs nothing.
bool checkKeys(const PublishOptions &options, const Keys &keys, const Bundle &next,
               const QList<EarlierRelease> &earlier, QStringList &problems)
{
    HeldKey nextUpdater{QStringLiteral("the new bundle's updater (%1)").arg(QLatin1String(kUpdaterProgram)), {}};
    QString reason;
    // Failing to read a key stops at once, but a key that does not match is only collected, so
    // every mismatch is reported in one run.
    if (!keyOfUpdater(next.contentsDir, nextUpdater.key, reason)) {
        problems << reason;
        return false;
    }
    QList<HeldKey> installed;
    for (const EarlierRelease &release : earlier) {
        HeldKey held{QStringLiteral("the updater of ") + release.label, {}};
        if (!keyOfUpdater(release.bundleDir + QStringLiteral("/Contents"), held.key, reason)) {
            problems << reason;
            return false;
        }
        installed << held;
    }
    // One word on the demo key is enough, wherever it is first met.
    const QList<QPair<QString, QByteArray>> demoCandidates{
        {QStringLiteral("the key of --key"), keys.clientPublic},
        {QStringLiteral("the key of --updater-key"), keys.updaterPublic},
        {QStringLiteral("the key %1 holds").arg(nextUpdater.holder), nextUpdater.key}};
    for (const auto &candidate : demoCandidates) {
        const QString problem = demoKeyProblem(candidate.first, candidate.second, options.demoKeyMeant);
        if (!problem.isEmpty()) {
            problems << problem;
            break;
        }
    }
    // Step two: the updater inside the new bundle must hold the public half of --key.
    if (nextUpdater.key != keys.clientPublic)
        problems << stepTwoRefusal(keyName(keys.clientPublic), nextUpdater);
    // Step one: every earlier installation's updater must hold the public half of the updater
    // signing key.
    for (const HeldKey &held : installed) {
        if (held.key != keys.updaterPublic)
            problems << stepOneRefusal(keyName(keys.updaterPublic), held);
    }
    return problems.isEmpty();
}

QStringList labels(const QList<EarlierRelease> &earlier)
{
    QStringList names;
    for (const EarlierRelease &release : earlier)
        names << release.label;
    return names;
}

// The release as it will be served, checked the way `vxrelease check` checks a published one.
bool checkStaged(const PublishOptions &options, const Keys &keys, const QString &staging,
                 const QList<EarlierRelease> &earlier)
{
    CheckRequest request;
    request.site = options.outDir;
    request.version = options.version;
    request.versionDir = staging;
    request.staged = true;
    request.updaterKey = keys.updaterPublic;
    request.clientKey = keys.clientPublic;
    request.referenceBundle = options.newBundle;
    request.earlier = earlier;
    request.siteKeys = keys.history;
    request.demoKeyMeant = options.demoKeyMeant;
    request.jobs = options.threads;
    return checkRelease(request);
}

} // namespace

int publishRelease(const PublishOptions &options)
{
    QElapsedTimer clock;
    clock.start();
    const QString target = QDir(options.outDir).absoluteFilePath(QString::number(options.version));
    // A version folder that already exists is left as it is, and the run ends before reading
    // anything.
    if (QFileInfo::exists(target))
        return fail(QStringLiteral("%1 exists; a published release is never replaced").arg(target));

    QString reason;
    Keys keys;
    ReleaseDescription description = ReleaseDescription::defaults();
    if (!readKeys(options, keys, reason)
        || (!options.description.isEmpty()
            && !readReleaseDescription(options.description, description, reason)))
        return fail(reason);
    // The history folder and whatever is rebuilt in it are removed when this function returns.
    QTemporaryDir history(QDir::temp().filePath(QStringLiteral("vxrelease-history-XXXXXX")));
    if (!history.isValid())
        return fail(QStringLiteral("cannot create a temporary folder"));
    Bundle next;
    QList<EarlierRelease> earlierReleases;
    QList<Bundle> earlier;
    ReleasePlan plan;
    if (!readBundle(options.newBundle, next, reason)
        || !readEarlier(options, keys, history.path(), earlierReleases, earlier, reason))
        return fail(reason);
    QStringList problems;
    if (!checkKeys(options, keys, next, earlierReleases, problems))
        return fail(problems);
    if (!planRelease(next, earlier, description, plan, reason))
        return fail(reason);
    // Deletions are inherited from every earlier release, whether given or rebuilt.
    for (const EarlierRelease &release : earlierReleases)
        inheritDeletions(next, release.deletions, plan);
    // This runs before the jobs are made, since makeJobs decides from reusedFrom which files still
    // need packing.
    reuseEarlierForms(options, plan);
    if (!runAllJobs(plan, options.threads, reason))
        return fail(reason);
    // Patch sizes are known only after the jobs have run, so which patches to keep is decided
    // here.
    keepUsefulPatches(plan);
    if (!next.links.isEmpty())
        std::fprintf(stderr, "vxrelease publish: %d symbolic links are not delivered, first %s\n",
                     int(next.links.size()), qPrintable(next.links.firstKey()));

    if (!makeSiteFolder(options.outDir, reason))
        return fail(reason);
    // Staging inside the output folder keeps the final rename on one file system, and the leading
    // dot hides the folder while it is built.
    QTemporaryDir staging(QDir(options.outDir).absoluteFilePath(
        QStringLiteral(".%1.publishing-XXXXXX").arg(options.version)));
    if (!staging.isValid())
        return fail(QStringLiteral("cannot create a folder in %1").arg(quoted(options.outDir)));
    if (!writeDeliveries(staging.path(), plan, reason)
        || !writeSignedIni(staging.path(), kClientIni, plan, ProductIni::Client, keys.clientPrivate, reason)
        || !writeSignedIni(staging.path(), kUpdaterIni, plan, ProductIni::Updater, keys.updaterPrivate, reason))
        return fail(reason);
    // Modes are given to the whole staged tree before the check, so it is checked as it will be
    // served.
    if (!giveServedModes(staging.path(), reason))
        return fail(reason);
    if (!checkStaged(options, keys, staging.path(), earlierReleases)) {
        // Kept on failure so the staged files can be inspected.
        staging.setAutoRemove(false);
        return fail(QStringLiteral("the release fails its check and is not published; it is kept "
                                   "for a look in %1").arg(staging.path()));
    }
    if (!QDir().rename(staging.path(), target))
        return fail(QStringLiteral("cannot move the release into %1").arg(quoted(target)));
    // The folder now lives at target, so the temporary dir must not remove anything at its old
    // path.
    staging.setAutoRemove(false);

    printSummary(plan, earlier, labels(earlierReleases), target, clock.elapsed());
    return 0;
}
