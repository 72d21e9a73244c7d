/*
 * Parses the words after the subcommand for publish, check, keygen and versions. Each parser works
 * on a copy of the words. Flags are removed first, then takeOptions pulls out every "--name VALUE"
 * pair it knows, and what is left must be exactly the positional operands. Taken pairs are applied
 * in command-line order, so a repeated single-valued option keeps its last value, while
 * --site-key, --from and --from-site collect every occurrence. Any problem sets problem and
 * returns false at once.
 */
#include "publishoptions.h"

namespace {

// Takes "--name VALUE" pairs of the given names out of `args`, in order.
bool takeOptions(QStringList &args, const QStringList &names, QList<QPair<QString, QString>> &taken,
                 QString &problem)
{
    // i advances only past words that are kept, because after an erase the next word has moved to
    // i. For ["B", "--key", "k", "7"] this takes ("--key", "k") and leaves ["B", "7"].
    for (int i = 0; i < args.size();) {
        if (!names.contains(args[i])) {
            // Any other "--" word is an error, which is why flags must be taken out before this
            // runs; a word with a single dash passes through as an operand.
            if (args[i].startsWith(QLatin1String("--"))) {
                problem = QStringLiteral("unknown option %1").arg(args[i]);
                return false;
            }
            ++i;
            continue;
        }
        if (i + 1 >= args.size()) {
            problem = QStringLiteral("%1 needs a value").arg(args[i]);
            return false;
        }
        // The value is taken as it stands, even when it starts with "--".
        taken.append({args[i], args[i + 1]});
        args.erase(args.begin() + i, args.begin() + i + 2);
    }
    return true;
}

// Takes the flag `name` out of `args`; whether it was there.
bool takeFlag(QStringList &args, const QString &name)
{
    // Removes every occurrence, so a repeated flag counts once.
    return args.removeAll(name) > 0;
}

bool positiveNumber(const QString &text, int &value)
{
    bool ok = false;
    // On text that is not a number, toInt gives 0, which also fails the > 0 test, so "abc", "0"
    // and "-3" are all refused.
    value = text.toInt(&ok);
    return ok && value > 0;
}

bool versionNumber(const QString &option, const QString &text, QList<int> &versions, QString &problem)
{
    int version = 0;
    if (!positiveNumber(text, version)) {
        problem = QStringLiteral("%1 takes a version number, not \"%2\"").arg(option, text);
        return false;
    }
    versions << version;
    return true;
}

// The VERSION operand of publish and check.
bool versionOperand(const QString &text, int &version, QString &problem)
{
    if (positiveNumber(text, version))
        return true;
    problem = QStringLiteral("VERSION must be a positive number, not \"%1\"").arg(text);
    return false;
}

} // namespace

bool parsePublishOptions(const QStringList &words, PublishOptions &options, QString &problem)
{
    QStringList args = words;
    // The flag is taken first, since takeOptions would otherwise reject --demo-key as an unknown
    // option.
    options.demoKeyMeant = takeFlag(args, QStringLiteral("--demo-key"));
    QList<QPair<QString, QString>> taken;
    if (!takeOptions(args, {"--key", "--updater-key", "--site-key", "--from", "--from-site",
                            "--description", "--jobs"},
                     taken, problem))
        return false;
    for (const auto &option : taken) {
        if (option.first == QLatin1String("--key"))
            options.privateKey = option.second;
        else if (option.first == QLatin1String("--updater-key"))
            options.updaterPrivateKey = option.second;
        else if (option.first == QLatin1String("--site-key"))
            options.siteKeys << option.second;
        else if (option.first == QLatin1String("--from"))
            options.earlierBundles << option.second;
        else if (option.first == QLatin1String("--from-site")) {
            if (!versionNumber(option.first, option.second, options.earlierVersions, problem))
                return false;
        } else if (option.first == QLatin1String("--description"))
            options.description = option.second;
        else if (!positiveNumber(option.second, options.threads)) {
            problem = QStringLiteral("--jobs takes a positive number");
            return false;
        }
    }
    if (options.privateKey.isEmpty()) {
        problem = QStringLiteral("publish needs --key PRIVATE: the updater accepts only signed releases");
        return false;
    }
    // Options may stand anywhere among the operands, which are read by position once the pairs are
    // gone.
    if (args.size() != 3) {
        problem = QStringLiteral("publish takes NEW_BUNDLE VERSION OUT_DIR");
        return false;
    }
    if (!versionOperand(args[1], options.version, problem))
        return false;
    options.newBundle = args[0];
    options.outDir = args[2];
    return true;
}

bool parseCheckOptions(const QStringList &words, CheckOptions &options, QString &problem)
{
    QStringList args = words;
    options.demoKeyMeant = takeFlag(args, QStringLiteral("--demo-key"));
    QList<QPair<QString, QString>> taken;
    if (!takeOptions(args, {"--key", "--updater-key", "--site-key", "--bundle", "--from", "--from-site", "--jobs",
                            "--versions-url"},
                     taken, problem))
        return false;
    for (const auto &option : taken) {
        if (option.first == QLatin1String("--key"))
            options.publicKey = option.second;
        else if (option.first == QLatin1String("--site-key"))
            options.siteKeys << option.second;
        else if (option.first == QLatin1String("--updater-key"))
            options.updaterPublicKey = option.second;
        else if (option.first == QLatin1String("--bundle"))
            options.bundle = option.second;
        else if (option.first == QLatin1String("--versions-url"))
            options.versionsUrl = option.second;
        else if (option.first == QLatin1String("--from"))
            options.fromBundles << option.second;
        else if (option.first == QLatin1String("--from-site")) {
            if (!versionNumber(option.first, option.second, options.fromSite, problem))
                return false;
        } else if (!positiveNumber(option.second, options.threads)) {
            problem = QStringLiteral("--jobs takes a positive number");
            return false;
        }
    }
    if (options.publicKey.isEmpty()) {
        problem = QStringLiteral("check needs --key PUBLIC, the key the updater checks the release with");
        return false;
    }
    if (args.size() != 2) {
        problem = QStringLiteral("check takes SITE VERSION");
        return false;
    }
    if (!versionOperand(args[1], options.version, problem))
        return false;
    options.site = args[0];
    // A served site is read through its URLs alone: earlier releases come from local bundles.
    if (isSiteUrl(options.site) && !options.fromSite.isEmpty()) {
        problem = QStringLiteral("--from-site needs a site folder, not a URL; give --from OLD_BUNDLE");
        return false;
    }
    if (!isSiteUrl(options.site) && !options.versionsUrl.isEmpty()) {
        problem = QStringLiteral("--versions-url goes with a URL, not a site folder");
        return false;
    }
    return true;
}

bool isSiteUrl(const QString &site)
{
    return site.startsWith(QLatin1String("http://")) || site.startsWith(QLatin1String("https://"));
}

bool parseKeygenOptions(const QStringList &words, KeygenOptions &options, QString &problem)
{
    QStringList args = words;
    QList<QPair<QString, QString>> taken;
    if (!takeOptions(args, {"--bits"}, taken, problem))
        return false;
    for (const auto &option : taken) {
        // The key is made in whole bytes.
        if (!positiveNumber(option.second, options.bits) || options.bits < kSmallestKeyBits
            || options.bits > kLargestKeyBits || options.bits % 8 != 0) {
            problem = QStringLiteral("--bits takes a key size from %1 to %2, a multiple of 8, not \"%3\"")
                          .arg(kSmallestKeyBits).arg(kLargestKeyBits).arg(option.second);
            return false;
        }
    }
    // takeOptions lets words with a single dash through, so such a word is refused here as the
    // directory.
    if (args.size() != 1 || args.first().startsWith(QLatin1Char('-'))) {
        problem = QStringLiteral("keygen takes one directory");
        return false;
    }
    options.dir = args.first();
    return true;
}

bool parseVersionsOptions(const QStringList &words, VersionsOptions &options, QString &problem)
{
    QStringList args = words;
    QList<QPair<QString, QString>> taken;
    if (!takeOptions(args, {"--license"}, taken, problem))
        return false;
    for (const auto &option : taken) {
        // A repeated --license keeps its last value.
        if (!positiveNumber(option.second, options.licenseAgreementId)) {
            problem = QStringLiteral("--license takes a positive number");
            return false;
        }
    }
    if (args.size() < 2) {
        problem = QStringLiteral("versions takes OUT_FILE and at least one CHANNEL=NUMBER:TEXT");
        return false;
    }
    // The first operand is the output file, and every later one is a channel, passed on here
    // without any check.
    options.outFile = args.takeFirst();
    options.channels = args;
    return true;
}
