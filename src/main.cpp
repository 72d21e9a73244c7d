// Entry of the update program: set up the run log and the translations, lock the
// installation, tidy what earlier releases left, settle the configuration, show the window
// and run the event loop. The order matters: the log must exist before the first diagnostic
// line, the lock comes before anything in the installation or the session is touched, and
// leftovers go before anything is loaded from there.
#include "configuration.h"
#include "installationlock.h"
#include "mainwindow.h"
#include "notice.h"
#include "runlog.h"
#include "tlstrust.h"
#include "updateengine.h"
#include "updateversions.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

#include <google/protobuf/stubs/common.h>
#include <google/protobuf/stubs/logging.h>

namespace {

// Gives a pending version query its chance to answer before the update starts.
const int kStartDelayMs = 2000;
const int kExitBusy = 3;

const char kUsage[] =
    "Usage: update [--unattended] [TYPE NUMBER]\n"
    "       update [--unattended] --clientupdate|--nouser [TYPE NUMBER [TEXT|#]]\n"
    "\n"
    "Brings the Voxtrel client around this update.app to the version its release channel offers.\n"
    "Without arguments the version is asked from the version server, unless the temp folder\n"
    "holds the argument file vx3clientupdateargs. --clientupdate updates the client itself\n"
    "(the second step); --nouser updates the updater first. TYPE is the product type, NUMBER\n"
    "the version number, TEXT the version text shown. --unattended shows no box that waits:\n"
    "errors, the end of the update and the window's messages go to stderr (and the run log),\n"
    "and the program ends by itself with its exit code; step two inherits it.\n"
    "\n"
    "One updater works on an installation at a time; step two waits up to a minute for step\n"
    "one to end. Where the installation cannot be locked (a file system without locks), the\n"
    "update goes on unguarded and the run log says so.\n"
    "\n"
    "Exit codes: 0 done, 1 command line or configuration error, 2 update error, 3 another\n"
    "updater is already working on this installation.\n";

// Asking for help must not tidy, log or update anything.
bool isHelpRequest(int argc, char **argv)
{
    return argc == 2 && (qstrcmp(argv[1], "--help") == 0 || qstrcmp(argv[1], "-h") == 0);
}

// A second updater would undo the first one's install under its feet: it says so and ends
// before touching anything.
bool lockInstallation(InstallationLock &lock)
{
    if (lock.takeForThisStart())
        return true;
    qWarning() << lock.busyMessage();
    Notice::critical(nullptr, QCoreApplication::translate("InstallationLock", "Update"), lock.busyMessage());
    return false;
}

void removeLeftovers(const QString &base)
{
    UpdateEngine::removeQt4Files(base);
    UpdateEngine::removeOldFiles(base);
    for (const char *sub : {"/old", "/imageformats", "/accessible", "/sqldrivers"})
        UpdateEngine::removeOldFiles(base + QLatin1String(sub));
    QDir().rmdir(base + QStringLiteral("/old"));
    qDebug() << "Removing old files done";
}

} // namespace

int main(int argc, char **argv)
{
    if (isHelpRequest(argc, argv)) {
        fputs(kUsage, stdout);
        return 0;
    }
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // The library would print its parse complaints to the console; the program prints nothing.
    google::protobuf::SetLogHandler(nullptr);
    qRegisterMetaType<UpdateVersions>("UpdateVersions");
    RunLog::instance();
    qInstallMessageHandler(messageHandler);

    QApplication app(argc, argv);
    const QString base = Configuration::updaterBaseDir();
    qDebug() << "Voxtrel updater started";

    const QString locale = QLocale::system().name();
    QTranslator updateTranslator;
    QTranslator qtTranslator;
    updateTranslator.load(base + QStringLiteral("/translations/update_") + locale);
    qtTranslator.load(base + QStringLiteral("/translations/qt_") + locale);
    app.installTranslator(&updateTranslator);
    app.installTranslator(&qtTranslator);

    Notice::setUnattended(Configuration::unattendedRequested());
    InstallationLock lock;
    if (!lockInstallation(lock))
        return kExitBusy;
    removeLeftovers(base);
#ifdef VX_TRUST_ENV_CERTS
    // Test builds only, before the version query, the first request.
    TlsTrust::addCertificatesFromEnvironment();
#endif

    Configuration configuration;
    MainWindow window(&configuration);
    // Before the session is resumed or replaced, and where the window can say what it did.
    window.m_Engine->recoverInterruptedInstall();
    int exitCode = 1;
    if (configuration.parseCommandLineOptions()) {
        QTimer::singleShot(kStartDelayMs, &window, &MainWindow::onStartUpdate);
        window.updateHeader();
        window.show();
        window.delete_force_update_files();
        exitCode = app.exec();
        RunLog::instance().close();
        google::protobuf::ShutdownProtobufLibrary();
    } else {
        qWarning() << "Failed to parse command line options, aborting";
    }
    return exitCode;
}
