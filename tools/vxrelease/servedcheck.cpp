/*
 * Checks a release as its web server serves it. Both product inis and every file they name are
 * fetched into a temporary site folder, and each file is checked against its size and SHA-512. The
 * version reply is then fetched, and each other version it names is checked to be served. Each
 * part is reported through reportPart, and a failed fetch ends the run with 1 once both parts are
 * reported. Otherwise the request is pointed at the fetched copy. The two inis' signers are then
 * named, or checkRelease replays the release from that copy when a reference bundle or earlier
 * releases are given.
 */
#include "servedcheck.h"

#include "checkreport.h"
#include "inidownloadtaskspecification.h"
#include "keyrules.h"
#include "publishoptions.h"
#include "releasecheck.h"
#include "replaystep.h"
#include "servedfetch.h"
#include "sitefiles.h"
#include "tlstrust.h"
#include "updaterkeys.h"
#include "versionsreply.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// As many at once as the updater fetches by default.
constexpr int kUpdaterStreams = 6;

// The two served files of one product ini, its compressed form and its signature; addNamedFiles
// needs both before it reads the ini.
QStringList iniFiles(int type)
{
    const QString name = IniDownloadTaskSpecification::productIniName(type);
    return {name + QStringLiteral("._lzma2_"), name + QStringLiteral(".sig")};
}

// Each type gets its own folder below the work folder, so the two unpacked inis never overwrite
// each other.
QString iniDir(const QString &workDir, int type)
{
    return workDir + QStringLiteral("/ini-%1").arg(type);
}

// What fetchRelease hands back: every problem in the order met, the count of named files, and the
// bytes of those that arrived.
struct ServedRelease {
    QStringList problems;
    int files = 0;
    qint64 bytes = 0;
};

// The inis of one type, checked against their key: the files they name, or a problem.
void addNamedFiles(const CheckRequest &request, int type, const QString &workDir,
                   QList<DownloadEntry> &named, QSet<QString> &seen, QStringList &problems)
{
    for (const QString &file : iniFiles(type)) {
        if (!QFileInfo(request.versionDir + QLatin1Char('/') + file).isFile())
            return;  // named by its fetch
    }
    QString failure;
    QList<DownloadEntry> files;
    // Type 0 is verified only with the updater key and type 1 only with the client key.
    const QByteArray key = type == 0 ? request.updaterKey : request.clientKey;
    // Both calls share one failure string, so whichever fails first fills it and nothing of this
    // type is added to `named`.
    if (!fetchProductIni(request.versionDir, type, {key}, iniDir(workDir, type), failure)
        || !namedFiles(type, iniDir(workDir, type), files, failure)) {
        problems << failure;
        return;
    }
    // The updater product's files are named by the client's ini too.
    for (const DownloadEntry &file : files) {
        // The section/name path is the key against duplicates: if both inis name "a/b", only the
        // entry met first (type 0's, with its hash and size) is fetched and checked.
        const QString path = file.section + QLatin1Char('/') + file.name;
        if (!seen.contains(path)) {
            seen.insert(path);
            named << file;
        }
    }
}

// Both inis and every file they name, fetched into the request's version folder.
ServedRelease fetchRelease(const CheckOptions &options, const CheckRequest &request,
                           const QString &workDir)
{
    // A thread count of zero or less falls back to kUpdaterStreams.
    const int streams = options.threads > 0 ? options.threads : kUpdaterStreams;
    ServedRelease out;
    // The four ini files come first, because the named files are known only once the inis verify.
    out.problems = fetchServedFiles(options.site, request.version, iniFiles(0) + iniFiles(1),
                                    request.versionDir, streams);
    QList<DownloadEntry> named;
    QSet<QString> seen;
    // Type 0 must run before type 1 for its entries to win when both name a path.
    for (int type : {0, 1})
        addNamedFiles(request, type, workDir, named, seen, out.problems);
    QStringList paths;
    for (const DownloadEntry &file : named)
        paths << file.section + QLatin1Char('/') + file.name;
    out.problems += fetchServedFiles(options.site, request.version, paths, request.versionDir, streams);
    SiteFiles files(request.versionDir);
    for (const DownloadEntry &file : named) {
        QString failure;
        if (!QFileInfo(files.path(file.section, file.name)).isFile())
            continue;  // named by its fetch
        // A file whose size or SHA-512 disagrees with its line adds a problem but still counts its
        // bytes.
        if (!files.check(file.section, file.name, file.hash, file.size, failure))
            out.problems << failure;
        out.bytes += qint64(file.size);
    }
    // The count covers every named file, fetched or not, while `bytes` covers only those that
    // arrived.
    out.files = named.size();
    return out;
}

// Every version the reply names must be served: its client ini is fetched as an updater of
// that channel would fetch it first.
QString checkServedReply(const QString &url, const CheckOptions &options, const CheckRequest &request,
                         const QString &workDir, QString &summary)
{
    QByteArray bytes;
    QString failure;
    if (!fetchServedReply(url, bytes, failure))
        return failure;
    // Empty when version `number` is served, else the reason. The version under check counts as
    // served, since fetchRelease already fetched it.
    const auto absence = [&](int number) {
        if (number == request.version)
            return QString();
        // Each other version's client ini pair is fetched two at a time into its own folder, and
        // only the first missing file is named.
        const QStringList missing = fetchServedFiles(options.site, number, iniFiles(1),
                                                     workDir + QStringLiteral("/version-%1").arg(number), 2);
        return missing.isEmpty() ? QString() : QStringLiteral("which the server does not serve: ") + missing.first();
    };
    // Empty when checkReplyBytes accepts the reply, else the failure it filled in.
    return checkReplyBytes(bytes, url, absence, summary, failure) ? QString() : failure;
}

// Without bundles no updater is at hand to hold a key: the keys that signed are named, and
// the demo key only where it is meant.
QStringList checkSigners(const CheckRequest &request, const QString &workDir, QString &details)
{
    // The candidates a signer can be named from: the request's client and updater keys, the demo
    // key, and the site keys.
    KnownKeys known;
    for (const QByteArray &key : QList<QByteArray>{request.clientKey, request.updaterKey, demoPublicKey()}
                                     + request.siteKeys)
        known.add(key);
    QStringList signers, problems;
    for (int type : {0, 1}) {
        const QString name = IniDownloadTaskSpecification::productIniName(type);
        // Reads the ini that addNamedFiles unpacked into iniDir, so this runs only after
        // fetchRelease.
        const QByteArray signer = known.signerKeyOf(iniDir(workDir, type) + QLatin1Char('/') + name);
        signers << QStringLiteral("%1 signed with %2").arg(name, keyName(signer));
        const QString problem = demoKeyProblem(QStringLiteral("the key %1 is signed with").arg(name), signer,
                                               request.demoKeyMeant);
        // Only the first demo-key problem is kept, so two inis signed with the demo key give one
        // line.
        if (!problem.isEmpty() && problems.isEmpty())
            problems << problem;
    }
    details = signers.join(QStringLiteral("; "));
    return problems;
}

// Decimal megabytes with one decimal: 2,345,678 bytes gives "2.3 MB".
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

} // namespace

int runServedCheck(const CheckOptions &options, CheckRequest &request)
{
    std::printf("check of version %d as served at %s against %s\n", request.version, qPrintable(options.site),
                request.referenceBundle.isEmpty() ? "its product inis" : qPrintable(request.referenceBundle));
    std::fflush(stdout);
#ifdef VX_TRUST_ENV_CERTS
    TlsTrust::addCertificatesFromEnvironment();
#endif
    // The folder and all that was fetched into it are removed when `work` leaves scope, at every
    // return below.
    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("vxrelease-served-XXXXXX")));
    if (!work.isValid())
        return reportPart(QStringLiteral("work folder"), {QStringLiteral("cannot create a temporary folder")}), 1;
    // Repointing the request's site and version folder at the fetched copy is what lets
    // checkSigners and checkRelease read it as a site folder.
    request.site = work.path() + QStringLiteral("/site");
    request.versionDir = request.site + QLatin1Char('/') + QString::number(request.version);
    request.served = true;

    const ServedRelease release = fetchRelease(options, request, work.path());
    bool passed = reportPart(QStringLiteral("files as served"), release.problems,
                             QStringLiteral("%1 files and the inis, %2").arg(release.files).arg(megabytes(release.bytes)));
    const QString url = options.versionsUrl.isEmpty() ? defaultVersionsUrl(options.site) : options.versionsUrl;
    QString summary;
    const QString reply = checkServedReply(url, options, request, work.path(), summary);
    // reportPart is evaluated before `&& passed`, so the reply part is reported even when the
    // files failed.
    passed = reportPart(QStringLiteral("version reply at ") + url,
                        reply.isEmpty() ? QStringList() : QStringList{reply}, summary) && passed;
    // Nothing further is checked on a release whose files did not arrive whole.
    if (!release.problems.isEmpty())
        return 1;
    // With neither a reference bundle nor earlier releases there is nothing to replay against, so
    // only the signers are checked.
    if (request.referenceBundle.isEmpty() && request.earlier.isEmpty()) {
        QString details;
        const QStringList keys = checkSigners(request, work.path(), details);
        return reportPart(QStringLiteral("keys"), keys, details) && passed ? 0 : 1;
    }
    return checkRelease(request) && passed ? 0 : 1;
}
