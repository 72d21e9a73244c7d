// vxrelease: the release side of the updater — makes the key pair whose public half is
// built into the updater, signs and checks product inis with the updater's own code,
// publishes the update-image tree of a version, replays every update a release offers
// before users get it, and writes the version server's reply.
// Exit codes: 0 done, 1 failed, 2 usage error.
#include "checkcommand.h"
#include "publishoptions.h"
#include "releasecommands.h"
#include "versionsreply.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

// One text serves both --help and every usage error, so each command and option is described in
// one place only.
const char kUsage[] =
    "Usage:\n"
    "  vxrelease keygen [--bits N] DIR      write a new key pair of N bits (2048 to 4096, 3072 by\n"
    "                                       default) to DIR/private.der (DER RSAPrivateKey, mode\n"
    "                                       0600) and DIR/public.der (DER RSAPublicKey, 0644)\n"
    "  vxrelease sign --key PRIVATE FILE    write FILE.sig (RSASSA-PSS, SHA-1, salt 8)\n"
    "  vxrelease verify --key PUBLIC FILE   exit 0 when FILE.sig verifies, 1 when not\n"
    "  vxrelease publish --key PRIVATE [--updater-key PRIVATE] [--from OLD_BUNDLE]...\n"
    "                    [--from-site OLD_VERSION]... [--site-key PUBLIC]... [--description FILE]\n"
    "                    [--demo-key] [--jobs N] NEW_BUNDLE VERSION OUT_DIR\n"
    "                                       write OUT_DIR/VERSION: the signed product inis, the\n"
    "                                       packed files and patches against every OLD_BUNDLE and\n"
    "                                       every OLD_VERSION rebuilt from OUT_DIR; the release\n"
    "                                       goes into place only when its check passes.\n"
    "                                       --key must be the key the new bundle's updater holds,\n"
    "                                       --updater-key (default: --key) the key every earlier\n"
    "                                       installation's updater holds (a key rollover);\n"
    "                                       --site-key also accepts earlier releases signed with\n"
    "                                       that key; --demo-key allows the public demo key\n"
    "  vxrelease check --key PUBLIC [--updater-key PUBLIC] [--site-key PUBLIC]... [--demo-key]\n"
    "                  [--bundle NEW_BUNDLE] [--from OLD_BUNDLE]... [--from-site OLD_VERSION]...\n"
    "                  [--jobs N] SITE VERSION\n"
    "                                       replay every update to SITE/VERSION from each old\n"
    "                                       release and from nothing, both steps, each with the\n"
    "                                       key its updater holds, and compare the result with\n"
    "                                       NEW_BUNDLE (or the release's own whole files);\n"
    "                                       exit 1 on any difference, each named on a line\n"
    "  vxrelease check --key PUBLIC [--updater-key PUBLIC] [--demo-key] [--bundle NEW_BUNDLE]\n"
    "                  [--from OLD_BUNDLE]... [--versions-url URL] [--jobs N] URL VERSION\n"
    "                                       the release as its server serves it: URL is the\n"
    "                                       update-image URL (.../updater-images/client/); every\n"
    "                                       file the inis name is fetched as the updater fetches\n"
    "                                       it and checked against its line, and the version reply\n"
    "                                       (--versions-url, default /vx3-client-2 on URL's host)\n"
    "                                       must send each channel to a version that is served;\n"
    "                                       with --bundle or --from, every update is replayed from\n"
    "                                       what was fetched. A status other than 200 is named\n"
    "                                       with its file\n"
    "  vxrelease versions [--license N] OUT_FILE CHANNEL=NUMBER:TEXT...\n"
    "                                       write the version server's reply, e.g.\n"
    "                                       stable=2:3.0.2 beta=3:3.1-beta; the channels\n"
    "                                       updaters ask for are stable, beta and alpha\n"
    "  vxrelease --help                     show this text\n"
    "\n"
    "Exit codes: 0 success, 1 failure, 2 usage error.\n";

int usageError(const char *reason)
{
    // The reason comes first and then the whole usage, all on standard error; exit code 2 keeps
    // usage errors apart from failed commands, which return 1.
    std::fprintf(stderr, "vxrelease: %s\n%s", reason, kUsage);
    return 2;
}

// Accepts exactly "--key KEY FILE" (or "FILE --key KEY") after the subcommand.
bool parseKeyAndFile(const QStringList &args, QString &key, QString &file)
{
    QStringList rest = args;
    // Only the first "--key" counts, and its value is the next argument, whatever it looks like.
    const int at = rest.indexOf(QStringLiteral("--key"));
    if (at < 0 || at + 1 >= rest.size())
        return false;
    key = rest.at(at + 1);
    // Removing the option and its value leaves only the file, so "sign --key k.der f.ini" and
    // "sign f.ini --key k.der" both leave ["f.ini"].
    rest.erase(rest.begin() + at, rest.begin() + at + 2);
    // Exactly one argument may remain, and it must not start with "-", so a stray option or a
    // second file is a usage error.
    if (rest.size() != 1 || rest.first().startsWith(QLatin1Char('-')))
        return false;
    file = rest.first();
    return true;
}

// The updater's code that the tool runs writes a line for every step it takes to the run log;
// here nobody asked for that log.
void dropDebugLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Warnings, critical and fatal messages still reach standard error; only debug lines are
    // dropped.
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(text));
}

} // namespace

int main(int argc, char **argv)
{
    // Installed before anything else runs, so every message, including those from the
    // application's start-up, passes through the same filter.
    qInstallMessageHandler(dropDebugLines);
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Help anywhere in the arguments wins over the command: "vxrelease publish --help" prints the
    // usage to standard output and exits 0.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (args.isEmpty())
        return usageError("no command given");

    // The first argument names the command; the rest go to that command's parser.
    const QString command = args.takeFirst();
    if (command == QLatin1String("keygen")) {
        KeygenOptions options;
        QString problem;
        if (!parseKeygenOptions(args, options, problem))
            return usageError(qPrintable(problem));
        return releasecommands::keygen(options.dir, options.bits);
    }
    if (command == QLatin1String("sign") || command == QLatin1String("verify")) {
        QString key, file;
        if (!parseKeyAndFile(args, key, file))
            return usageError("expected --key KEY FILE");
        // sign and verify share one argument form and differ only in the call they make.
        return command == QLatin1String("sign") ? releasecommands::sign(key, file)
                                                : releasecommands::verify(key, file);
    }
    if (command == QLatin1String("publish")) {
        PublishOptions options;
        QString problem;
        if (!parsePublishOptions(args, options, problem))
            return usageError(qPrintable(problem));
        // publish returns its own exit code, 0 or 1.
        return publishRelease(options);
    }
    if (command == QLatin1String("check")) {
        CheckOptions options;
        QString problem;
        if (!parseCheckOptions(args, options, problem))
            return usageError(qPrintable(problem));
        // check returns 0 only when every part of the report passed.
        return runCheckCommand(options);
    }
    if (command == QLatin1String("versions")) {
        VersionsOptions options;
        QString problem;
        if (!parseVersionsOptions(args, options, problem))
            return usageError(qPrintable(problem));
        // Channel and license values were already checked by the parser, so only writing the reply
        // can fail here.
        return writeVersionsReply(options.outFile, options.channels, options.licenseAgreementId);
    }
    // Any other first argument is a usage error, shown with the usage text.
    return usageError("unknown command");
}
