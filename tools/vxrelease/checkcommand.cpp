/*
 * Turns the parsed options of `vxrelease check` into a CheckRequest and hands it to either the
 * served check or the folder check. Every key file is read first, so a wrong key fails before any
 * work starts. For a site folder, the earlier releases asked for with --from-site are rebuilt into
 * a temporary folder that lives until the check returns.
 */
#include "checkcommand.h"

#include "keyfiles.h"
#include "publishoptions.h"
#include "releasecheck.h"
#include "servedcheck.h"
#include "toolfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "vxrelease check: %s\n", qPrintable(text));
    return 1;
}

} // namespace

int runCheckCommand(const CheckOptions &options)
{
    CheckRequest request;
    request.site = options.site;
    request.version = options.version;
    // The version folder is the site joined with the plain decimal version: site "out" and version
    // 3 give "out/3".
    request.versionDir = QDir(options.site).filePath(QString::number(options.version));
    request.referenceBundle = options.bundle;
    request.jobs = options.threads;
    request.demoKeyMeant = options.demoKeyMeant;
    QString failure;
    // Without --updater-key, the client key stands for both steps, since no rollover is asked for.
    if (!readPublicKey(options.publicKey, request.clientKey, failure)
        || !readPublicKey(options.updaterPublicKey.isEmpty() ? options.publicKey : options.updaterPublicKey,
                    request.updaterKey, failure))
        return fail(failure);
    for (const QString &path : options.siteKeys) {
        QByteArray key;
        if (!readPublicKey(path, key, failure))
            return fail(failure);
        // Site keys are kept in the order given, after the two main keys.
        request.siteKeys << key;
    }
    for (const QString &bundle : options.fromBundles)
        request.earlier << EarlierRelease{bundle, bundle, true, {}};
    // A URL goes to the served check before the folder test below, which only has a meaning for a
    // local site.
    if (isSiteUrl(options.site))
        return runServedCheck(options, request);
    if (!QFileInfo(request.versionDir).isDir())
        return fail(QStringLiteral("version %1 is not on the site %2").arg(options.version).arg(quoted(options.site)));
    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("vxrelease-history-XXXXXX")));
    // An earlier release may have been signed with either key of a rollover, or with a key
    // from before it.
    if (!work.isValid()
        || !rebuildEarlierReleases(options.site, options.fromSite,
                                   QList<QByteArray>{request.clientKey, request.updaterKey} + request.siteKeys,
                                   work.path(), options.threads, request.earlier, failure))
        return fail(failure.isEmpty() ? QStringLiteral("cannot create a temporary folder") : failure);
    // `work` is still in scope here, so the rebuilt releases stay on disk for the whole check.
    return checkRelease(request) ? 0 : 1;
}
