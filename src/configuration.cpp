/*
 * Holds the updater's run configuration: folder locations, update channel and URL, client type and
 * version. parseCommandLineOptions takes arguments from the command line or, when there are none,
 * from an args file, after getUpdateChannel has read update.ini. If no version is known by then,
 * getDefaultParameters asks the update server, and on_updateAvailable finishes the setup and emits
 * `ready`. The update URL and the application folder are static and shared by all instances.
 * initalizeStart then sets the install folder and creates a private numbered session folder in the
 * temp folder; failures are reported through fatalError.
 */
#include "configuration.h"

#include "buildconfig.h"
#include "notice.h"
#include "updatechecker.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace {

const char kArgsFileName[] = "vx3clientupdateargs";
const char kIniFileName[] = "update.ini";
// The stream count used when update.ini gives none or a number below 1.
const int kDefaultStreams = 6;
// How many numbered session names createTempDir tries before it gives up.
const int kTempDirCandidates = 1000;
const char kSessionPrefix[] = "voxtrel_temp_";

QString withTrailingSlash(const QString &path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

// Finds the window to use as parent of the error dialog. When none exists, the dialog opens
// without a parent.
QWidget *mainWindowWidget()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("MainWindow"))
            return widget;
    }
    return nullptr;
}

} // namespace

// Starts as the built-in URL; getUpdateChannel and setUpdateUrl may replace it.
QString Configuration::s_UpdateUrl = QStringLiteral(VX_UPDATE_IMAGE_URL);
QString Configuration::s_ApplicationDir;

Configuration::Configuration(QObject *parent)
    : QObject(parent)
    , m_VersionServerUrl(UpdateChecker::defaultServerUrl())
{
}

QString Configuration::applicationDir()
{
    // An empty override falls back to the folder of the running executable.
    return s_ApplicationDir.isEmpty() ? QCoreApplication::applicationDirPath() : s_ApplicationDir;
}

void Configuration::setApplicationDir(const QString &dir)
{
    s_ApplicationDir = dir;
}

QString Configuration::updateUrl()
{
    return s_UpdateUrl;
}

void Configuration::setUpdateUrl(const QString &url)
{
    s_UpdateUrl = withTrailingSlash(url);
}

QString Configuration::defaultClientType(int updateType)
{
    // Update type 0 gives "update_macosx"; any other value gives "client_macosx".
    return updateType == 0 ? QStringLiteral("update_macosx") : QStringLiteral("client_macosx");
}

QString Configuration::updaterBaseDir()
{
    // Three levels up from Contents/MacOS, i.e. the folder that holds update.app. The string keeps
    // its ".." parts and ends with a slash.
    return applicationDir() + QStringLiteral("/../../../");
}

QString Configuration::installIniDir()
{
    // The same folder as updaterBaseDir, but built with cdUp, so it has no trailing slash and
    // callers add "/" themselves.
    QDir dir(applicationDir());
    dir.cdUp();
    dir.cdUp();
    dir.cdUp();
    return dir.path();
}

QString Configuration::configDir()
{
    // VX3_CONFIG_DIR overrides the default data location. The trailing separator lets file names
    // be appended directly.
    QString dir = QProcessEnvironment::systemEnvironment().value(QStringLiteral("VX3_CONFIG_DIR"));
    if (dir.isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Voxtrel 3/");
    if (!dir.endsWith(QDir::separator()))
        dir += QDir::separator();
    return dir;
}

QString Configuration::defaultInstallDir()
{
    // One level above the updater's base folder.
    return updaterBaseDir() + QStringLiteral("../");
}

QString Configuration::tempFile(const QString &name)
{
    const QString folder = QDir::tempPath();
    // Gives an empty path when there is no temp folder, so callers never get a bare file name.
    return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
}

QString Configuration::argsFilePath()
{
    return tempFile(QLatin1String(kArgsFileName));
}

// Returns an empty string when `dir` is an acceptable session folder, otherwise the reason it is
// not. For example, "/tmp/a/../" plus the prefix and "7" fails the clean-path test, while the
// prefix plus "7" directly under the temp folder passes if it is a real folder.
QString Configuration::sessionDirProblem(const QString &dir)
{
    const QString temp = QDir::tempPath();
    if (temp.isEmpty())
        return QStringLiteral("there is no temp folder");
    // A ".." after a link leads elsewhere than its letters say.
    if (!QDir::isAbsolutePath(dir) || QDir::cleanPath(dir) != dir)
        return QStringLiteral("its path is not a clean absolute path");
    const QFileInfo info(dir);
    static const QRegularExpression name(QStringLiteral("^%1[0-9]+$").arg(QLatin1String(kSessionPrefix)));
    if (!name.match(info.fileName()).hasMatch())
        return QStringLiteral("its name is not %1 and a number").arg(QLatin1String(kSessionPrefix));
    // Checked before isDir, because isDir follows links.
    if (info.isSymLink())
        return QStringLiteral("it is a link");
    if (!info.isDir())
        return QStringLiteral("it is not a folder");
    // Canonical paths are compared, so a temp folder reached through a link still matches its real
    // location.
    if (QFileInfo(info.path()).canonicalFilePath() != QFileInfo(temp).canonicalFilePath())
        return QStringLiteral("it is not directly inside the temp folder %1").arg(temp);
    return QString();
}

// The program lies in <session>/SharedSupport/update.app/Contents/MacOS.
bool Configuration::runsFromSessionDir()
{
    // Four levels up from MacOS: Contents, update.app, SharedSupport, then the session folder.
    return sessionDirProblem(QDir::cleanPath(applicationDir() + QStringLiteral("/../../../.."))).isEmpty();
}

// The previous updater hands over its arguments in this file, one per line. The bytes are
// taken up to the first NUL and nothing is trimmed, so a line is exactly what was written.
// Step one leaves a copy in its session folder too: the temp folder may be shared with other
// installations, whose updaters write and remove the file of the same name there.
QStringList Configuration::readArgsFile()
{
    const QString own = QDir::cleanPath(applicationDir() + QStringLiteral("/../../../../")
                                        + QLatin1String(kArgsFileName));
    // The session's own copy is used only when the program runs from a valid session folder and
    // the copy exists; otherwise the shared temp file is read.
    QFile file(runsFromSessionDir() && QFile::exists(own) ? own : argsFilePath());
    // Text mode turns CRLF line ends into plain newlines before splitting.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringList();
    QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    // Latin-1 maps each byte to one character, and blank lines are dropped.
    // "--clientupdate\nX\n5\n" gives "--clientupdate", "X", "5".
    QStringList args = QString::fromLatin1(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The empty first entry takes the place of the program name, so indexes match those of a real
    // command line.
    args.prepend(QString());
    return args;
}

namespace {

const QString kUnattended = QStringLiteral("--unattended");

// The flag may stand anywhere; the other arguments keep their places without it.
QStringList effectiveArguments(const QStringList &commandLine)
{
    QStringList args = commandLine;
    args.removeAll(kUnattended);
    // When only the program name is left, the args file is used. For example, "upd --unattended"
    // becomes "upd" and then falls back to the file.
    if (args.size() <= 1)
        args = Configuration::readArgsFile();
    // The args file may carry the flag too; it is removed from there as well.
    args.removeAll(kUnattended);
    return args;
}

} // namespace

bool Configuration::unattendedRequested()
{
    const QStringList commandLine = QCoreApplication::arguments();
    // The args file is consulted only when the command line has nothing but the program name.
    return commandLine.contains(kUnattended)
        || (commandLine.size() <= 1 && readArgsFile().contains(kUnattended));
}

bool Configuration::parseCommandLineOptions()
{
    return parseCommandLineOptions(QCoreApplication::arguments());
}

bool Configuration::parseCommandLineOptions(const QStringList &arguments)
{
    const QStringList args = effectiveArguments(arguments);
    qDebug() << "parseCommandLineOptions" << arguments;
    // Update type 1 is chosen only when the first argument is --clientupdate.
    m_UpdateType = args.size() >= 2 && args[1] == QLatin1String("--clientupdate") ? 1 : 0;
    // Runs before the arguments are parsed, so an alpha revision from update.ini is set first and
    // wins in setVersionNr.
    getUpdateChannel();

    const bool flagged = args.size() >= 2
        && (args[1] == QLatin1String("--nouser") || args[1] == QLatin1String("--clientupdate"));
    if (flagged) {
        qDebug() << "CLIENTUPDATE" << (args[1] == QLatin1String("--clientupdate"));
        // The flagged form is: flag, client type, version number, optional version name, where "#"
        // skips the name. "--clientupdate T 120 3.1" gives type T, number 120 (unless an alpha
        // revision is set) and name "3.1".
        if (args.size() >= 4) {
            if (!parseClientArgs(args, 2))
                return false;
            if (args.size() >= 5 && args[4] != QLatin1String("#"))
                m_Version = args[4];
        }
    } else if (args.size() == 3) {
        if (!parseClientArgs(args, 1))
            return false;
        m_Ready = true;
        return true;
    } else {
        qDebug() << "Empty cmdline params";
    }
    // Every other form ends here. Without a version number the server is asked, and readiness
    // follows later through on_updateAvailable.
    getDefaultParameters();
    m_Ready = m_VersionNr != 0;
    return true;
}

bool Configuration::parseClientArgs(const QStringList &args, int index)
{
    if (index < 0 || index >= args.size()) {
        emit fatalError(QStringLiteral("No client type specified"));
        return false;
    }
    m_ClientType = args[index];
    if (index + 1 >= args.size()) {
        emit fatalError(QStringLiteral("No client version specified"));
        return false;
    }
    return setVersionNr(args[index + 1], tr("Invalid version nr (%1)"));
}

// The first non-zero version wins (an alpha revision from update.ini beats the command line).
// Zero and negative numbers name no version that exists, so they are rejected like text.
bool Configuration::setVersionNr(const QString &text, const QString &messageFormat)
{
    // Once a number is set, later ones are ignored and count as success even if they are not
    // numbers. An alpha revision of 500 therefore beats 120 from the command line.
    if (m_VersionNr != 0)
        return true;
    bool ok = false;
    // Base-10 parsing refuses text like "12a"; "0" parses but is rejected below.
    const int number = text.toInt(&ok, 10);
    if (ok && number > 0) {
        m_VersionNr = number;
        return true;
    }
    emit fatalError(messageFormat.arg(text));
    return false;
}

void Configuration::getUpdateChannel()
{
    qDebug() << "Searching update.ini";
    QString path = configDir() + QLatin1String(kIniFileName);
    bool found = QFile::exists(path);
    qDebug() << "Update ini check #1 in CONFIG" << path << found;
    if (found) {
        qDebug() << "Found CONFIG/update.ini";
    } else {
        path = installIniDir() + QLatin1Char('/') + QLatin1String(kIniFileName);
        found = QFile::exists(path);
        qDebug() << "Update ini check #2 in INSTALL" << path << found;
        if (!found) {
            // Without update.ini the stable channel applies and no version is preset.
            m_Channel = 0;
            m_VersionNr = 0;
            s_UpdateUrl = QStringLiteral(VX_UPDATE_IMAGE_URL);
            qDebug() << "No update.ini found, using stable channel, URL =" << s_UpdateUrl;
            return;
        }
        qDebug() << "Found INSTALL/update.ini";
    }

    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("Channel"));
    const QString alphaUrl = settings.value(QStringLiteral("alpha")).toString();
    // Both spellings of the key are accepted; either one being true selects beta.
    bool beta = settings.value(QStringLiteral("beta"), false).toBool();
    if (!beta)
        beta = settings.value(QStringLiteral("Beta"), false).toBool();
    // A non-empty alpha URL takes precedence over the beta setting.
    if (!alphaUrl.isEmpty()) {
        m_Channel = 2;
        // A negative revision names no version; the server is asked instead.
        m_VersionNr = qMax(0, settings.value(QStringLiteral("alphaRevno"), 0).toInt());
        s_UpdateUrl = withTrailingSlash(alphaUrl);
        qDebug() << "Alpha channel detected, URL =" << s_UpdateUrl;
    } else {
        m_Channel = beta ? 1 : 0;
        // Stable and beta never preset a version; it comes from the command line or the server.
        m_VersionNr = 0;
        s_UpdateUrl = QStringLiteral(VX_UPDATE_IMAGE_URL);
        qDebug() << (beta ? "Beta" : "Stable") << "channel detected, URL =" << s_UpdateUrl;
    }
}

bool Configuration::getDefaultParameters()
{
    qDebug() << "getDefaultParameters" << m_ClientType;
    if (m_ClientType.isEmpty())
        m_ClientType = defaultClientType(m_UpdateType);
    qDebug() << "clientType" << m_ClientType;
    if (m_VersionNr != 0)
        return true;
    // The checker is a child of this object, and the result arrives later through the signal; the
    // method itself always returns true.
    UpdateChecker *checker = new UpdateChecker(this, m_VersionServerUrl);
    connect(checker, &UpdateChecker::update_available, this, &Configuration::on_updateAvailable);
    checker->check();
    return true;
}

void Configuration::on_updateAvailable(UpdateVersions versions)
{
    qDebug() << "on_updateAvailable" << versions;
    if (versions.isEmpty()) {
        qWarning() << "Failed to query latest client version from update server";
        const QString text = tr("Failed to query latest client\nversion from update server.");
        // Unattended runs report the failure through Notice instead of blocking on a dialog.
        if (Notice::unattended())
            Notice::report(text);
        else
            QMessageBox::critical(mainWindowWidget(), tr("Error"), text, QMessageBox::Abort);
        // Not knowing what to install is a failure, and the exit code says so.
        QCoreApplication::exit(1);
        return;
    }
    const QPair<QString, QString> pair = UpdateChecker::versionForChannel(versions, m_Channel);
    qDebug() << "Received version from remote server:" << pair;
    // An empty version number means the server lists nothing for this channel.
    if (pair.first.isEmpty()) {
        emit fatalError(tr("Update server returned no version"));
        return;
    }
    // If setVersionNr fails it has already emitted fatalError, and `ready` is not emitted.
    if (setVersionNr(pair.first, tr("Update server returned invalid version nr (%1)"))) {
        m_Version = pair.second;
        m_Ready = true;
        emit ready();
    }
}

bool Configuration::initalizeStart(const QString &tempDir, const QString &installDir)
{
    qDebug() << "initalizeStart" << tempDir << installDir;
    // A given temp folder is taken as it is, without checks.
    if (!tempDir.isEmpty())
        m_TempDir = tempDir;
    else if (!createTempDir())
        return false;
    // An empty install folder falls back to the default one above the updater's base folder.
    m_InstallDir = installDir.isEmpty() ? defaultInstallDir() : installDir;
    return true;
}

bool Configuration::createTempDir()
{
    QString base = QDir::tempPath();
    if (base.isEmpty()) {
        qDebug() << "*Error* Unable to get temp directory";
        emit fatalError(QStringLiteral("Unable to get temp directory."));
        return false;
    }
    base = withTrailingSlash(base) + QLatin1String(kSessionPrefix);
    // Made exclusively: a folder that exists belongs to another session (another
    // installation's updater starting in the same moment, or anyone else's), whoever made
    // it first. Only this process's own user may put files into its session.
    for (int n = 0; n < kTempDirCandidates; ++n) {
        const QString candidate = base + QString::number(n);
        // mkdir fails with EEXIST for any existing entry, links included. Mode 0700 limits access
        // to the owner, and the umask can only narrow it further. If prefix0 and prefix1 exist,
        // prefix2 is made.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0700) == 0) {
            m_TempDir = candidate;
            return true;
        }
        // Other errors are logged and the next number is tried.
        if (errno != EEXIST)
            qDebug() << "Cannot make" << candidate << std::strerror(errno);
    }
    qDebug() << "*Error* Unable to create temp directory";
    emit fatalError(QStringLiteral("Unable to create temp directory."));
    return false;
}

void Configuration::readProxySettings()
{
    // Proxy and stream settings come from update.ini next to update.app, under the "update" group,
    // independent of where the channel file was found.
    QSettings settings(QDir(updaterBaseDir()).absoluteFilePath(QLatin1String(kIniFileName)), QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("update"));
    m_Proxy = settings.value(QStringLiteral("proxy")).toString();
    m_Streams = settings.value(QStringLiteral("streams"), kDefaultStreams).toInt();
    // A value of 0, a negative value or text that is not a number all give the default of 6.
    if (m_Streams < 1)
        m_Streams = kDefaultStreams;
}
