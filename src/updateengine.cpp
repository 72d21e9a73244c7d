#include "updateengine.h"

#include "configuration.h"
#include "crypt_exception.h"
#include "installjournal.h"
#include "maintaskspecification.h"
#include "rsasignature.h"
#include "tlstrust.h"
#include "updateinidata.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

namespace {

const int kPollMs = 1000;
const int kDefaultProxyPort = 3128;

const char *const kOldFileNames[] = {
    "update", "libQtCore.so.4", "libQtGui.so.4", "libQtNetwork.so.4", "libQtSql.so.4",
    "libQt5Core.so.5", "libQt5Gui.so.5", "libQt5Network.so.5", "libQt5Sql.so.5",
    "libqgif.so", "libqjpeg.so", "libqtaccessiblewidgets.so", "libsqlite.so",
};

const char *const kQt4Frameworks[] = {
    "QtCore.framework", "QtGui.framework", "QtNetwork.framework", "QtSql.framework",
};

const char *const kToolApps[] = {"fault_sender", "addon_setup", "update"};

} // namespace

UpdateEngine::UpdateEngine(Configuration *configuration, QObject *parent)
    : QObject(parent)
    , m_Configuration(configuration)
    , m_Timer(new QTimer(this))
    , m_NetworkAccessManager(new QNetworkAccessManager(this))
{
    connect(m_Timer, &QTimer::timeout, this, &UpdateEngine::onTimer);
    TlsTrust::logRefusals(m_NetworkAccessManager);
    m_Configuration->readProxySettings();
    applyProxy();
}

// The window connects to this engine only after constructing it, so a bad proxy is reported
// from the event loop, once someone listens.
void UpdateEngine::applyProxy()
{
    const QString &proxyText = m_Configuration->m_Proxy;
    if (proxyText.isEmpty()) {
        m_NetworkAccessManager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    }
    // A text without a host ("proxy:3128" reads as a scheme and a path) would send every
    // request nowhere; it is as unusable as one that does not parse.
    const QUrl url(proxyText, QUrl::TolerantMode);
    if (!url.isValid() || url.host().isEmpty()) {
        const QString text = tr("'%1' is an invalid proxy specification").arg(proxyText);
        QTimer::singleShot(0, this, [this, text] { emit fatalError(text); });
        return;
    }
    m_NetworkAccessManager->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy,
                                                   url.host(QUrl::FullyDecoded),
                                                   static_cast<quint16>(url.port(kDefaultProxyPort))));
}

bool UpdateEngine::initialize()
{
    Q_ASSERT(m_State == PRE_INIT);
    try {
        rsasignature::initCrypto();
    } catch (const crypt_exception &e) {
        emit fatalError(e.what());
        return false;
    }

    int version = 0;
    QString tempDir;
    QString installDir;
    if (UpdateIniData::get(&version, nullptr, &tempDir, &installDir)) {
        qDebug() << "Current version =" << version << "/ new version =" << m_Configuration->m_VersionNr;
        const QString problem = Configuration::sessionDirProblem(tempDir);
        if (!problem.isEmpty()) {
            qWarning() << "The recorded session folder" << tempDir << "is left alone and its record dropped:"
                       << problem;
            UpdateIniData::dropRecord();
            tempDir.clear();
            installDir.clear();
        } else if (version == m_Configuration->m_VersionNr) {
            qDebug() << "Continuing previous session";
            emit message(tr("Previous update session for v. %1 found").arg(version));
        } else if (QFile::exists(InstallJournal::pathFor(tempDir))) {
            // Removing that session would take the only record of originals still set aside.
            emit error(tr("An interrupted update of v. %1 could not be undone; its session %2 is kept "
                          "for the next start").arg(version).arg(tempDir));
            return false;
        } else {
            cleanupPreviousSession(version, tempDir);
            tempDir.clear();
            installDir.clear();
        }
    } else if (!(tempDir = stepTwoSessionLeft(&installDir)).isEmpty()) {
        qDebug() << "Continuing the client update left in" << tempDir;
        emit message(tr("Previous update session for v. %1 found").arg(m_Configuration->m_VersionNr));
    }
    if (!m_Configuration->initalizeStart(tempDir, installDir))
        return false;
    qDebug() << "initialize" << "modifying update.ini" << m_Configuration->m_UpdateType;
    if (!UpdateIniData::modify(m_Configuration->m_VersionNr, m_Configuration->m_TempDir,
                               m_Configuration->m_InstallDir, m_Configuration->m_ClientType)) {
        qDebug() << "Failed to write to update.ini";
        emit error(tr("Failed to write update.ini. The updater does not seem to have the required write permissions."));
        return false;
    }
    m_State = POST_INIT;
    return true;
}

void UpdateEngine::cleanupPreviousSession(int version, const QString &tempDir)
{
    qDebug() << "Cleaning up previous session";
    emit message(tr("Cleanup previous session (v. %1, %2) files...").arg(version).arg(tempDir));
    removeDirectoryContents(tempDir);
    QDir parent(tempDir);
    if (parent.cdUp()) {
        if (parent.rmdir(parent.relativeFilePath(tempDir)))
            emit message(tr("Ok"));
        else
            emit message(tr("Failed to remove directory"));
    }
    QFile::remove(UpdateIniData::updateIniPath());
}

// Step one's end removes its record, so an installed updater started again after step two
// was cut short (the client starts it so, with step two's arguments) has none. Step two's
// record lies in the session folder it worked in, beside the new updater: continuing that
// session keeps what it downloaded, partial files included, instead of leaving it behind
// and fetching everything again. The folder is trusted as far as it is this user's and its
// record names itself, this version and this installation.
QString UpdateEngine::stepTwoSessionLeft(QString *installDir) const
{
    const QString tempPath = QDir::tempPath();
    if (m_Configuration->m_UpdateType != 1 || tempPath.isEmpty())
        return QString();
    const QString ownInstall = QFileInfo(Configuration::defaultInstallDir()).canonicalFilePath();
    const QDir temp(tempPath);
    const QStringList names = temp.entryList({QStringLiteral("voxtrel_temp_*")},
                                             QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QFileInfo folder(temp.absoluteFilePath(name));
        if (!Configuration::sessionDirProblem(folder.filePath()).isEmpty())
            continue;
        int version = 0;
        QString dir, vx3dir;
        if (!UpdateIniData::getFrom(folder.filePath() + QStringLiteral("/SharedSupport/update.ini"),
                                    &version, nullptr, &dir, &vx3dir))
            continue;
        const QString install = vx3dir.isEmpty() ? Configuration::defaultInstallDir() : vx3dir;
        if (version == m_Configuration->m_VersionNr && folder.ownerId() == ::getuid()
            && QFileInfo(dir).canonicalFilePath() == folder.canonicalFilePath()
            && QFileInfo(install).canonicalFilePath() == ownInstall) {
            *installDir = vx3dir;
            return folder.filePath();
        }
    }
    return QString();
}

// The record of this updater's own session names the journal. Step one ends by deleting its
// record, so an installed updater restarted after a step two that was cut short has none;
// that session is then found by a journal that names this installation.
void UpdateEngine::recoverInterruptedInstall()
{
    const QString defaultInstallDir = Configuration::defaultInstallDir();
    int version = 0;
    QString sessionDir;
    QString installDir;
    if (UpdateIniData::get(&version, nullptr, &sessionDir, &installDir)) {
        const QString problem = Configuration::sessionDirProblem(sessionDir);
        if (problem.isEmpty())
            InstallJournal::recover(sessionDir, installDir.isEmpty() ? defaultInstallDir : installDir, this);
        else
            qDebug() << "No journal is read from the recorded session folder" << sessionDir << ":" << problem;
        return;
    }
    const QString tempPath = QDir::tempPath();
    if (tempPath.isEmpty())
        return;  // no temp folder: QDir would search the current folder instead
    const QDir temp(tempPath);
    for (const QString &name : temp.entryList({QStringLiteral("voxtrel_temp_*")}, QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString dir = temp.absoluteFilePath(name);
        if (Configuration::sessionDirProblem(dir).isEmpty() && InstallJournal::belongsTo(dir, defaultInstallDir)) {
            qDebug() << "Found the journal of an interrupted install in" << dir;
            InstallJournal::recover(dir, defaultInstallDir, this);
        }
    }
}

TaskSpecification *UpdateEngine::createRootTask()
{
    return new MainTaskSpecification(m_NetworkAccessManager, m_Configuration, this, 1.0);
}

bool UpdateEngine::startUpdate()
{
    Q_ASSERT(m_State == POST_INIT);
    qDebug() << "Starting update";
    m_RootTask = createRootTask();
    connect(m_RootTask, &TaskSpecification::finished, this, &UpdateEngine::onTaskFinished);
    connect(m_RootTask, &TaskSpecification::canceled, this, &UpdateEngine::onTaskCanceled);
    connect(m_RootTask, &TaskSpecification::error, this, &UpdateEngine::error);
    connect(m_RootTask, &TaskSpecification::updateProgress, this, &UpdateEngine::updateProgress);
    connect(m_RootTask, &TaskSpecification::message, this, &UpdateEngine::message);
    m_State = RUNNING;
    m_Timer->start(kPollMs);
    m_RootTask->execute();
    return true;
}

bool UpdateEngine::isActive() const
{
    return m_State == POST_INIT || m_State == RUNNING;
}

void UpdateEngine::onTimer()
{
    if (m_State != RUNNING)
        return;
    qint64 done = 0, total = 0, speed = 0;
    bool downloading = false;
    m_RootTask->downloadStatus(done, total, speed, downloading);
    emit downloadProgress(static_cast<qulonglong>(done), static_cast<qulonglong>(total),
                          static_cast<qulonglong>(speed), downloading);
}

void UpdateEngine::cancelUpdate()
{
    if (m_State == RUNNING)
        m_RootTask->cancel();
}

void UpdateEngine::onTaskFinished()
{
    m_Timer->stop();
    cleanup();
    m_State = FINISHED;
    emit message(tr("Update successfully finished"));
    endRun();
    emit updateFinished();
}

// The session and its temp dir stay: the next start of the same version resumes them.
void UpdateEngine::onTaskCanceled()
{
    m_Timer->stop();
    m_State = CANCELED;
    if (m_RootTask->m_State == TASK_CANCELED)
        emit message(tr("User aborted update"));
    endRun();
    emit updateCanceled();
}

void UpdateEngine::endRun()
{
    m_RootTask->deleteLater();
    m_RootTask = nullptr;
    emit downloadProgress(0, 0, 0, false);
}

void UpdateEngine::resetAfterCancel()
{
    m_State = PRE_INIT;
    if (m_RootTask) {
        disconnect(m_RootTask, nullptr, this, nullptr);
        m_RootTask->deleteLater();
        m_RootTask = nullptr;
    }
}

void UpdateEngine::cleanup()
{
    qDebug() << "cleanup";
    if (m_Configuration->m_UpdateType == 0) {
        // The temp dir stays: the new updater of step two works in it.
        QFile::remove(UpdateIniData::updateIniPath());
        qDebug() << "Deleted local update.ini" << UpdateIniData::updateIniPath();
        emit message(tr("Removed temporary update.ini"));
        return;
    }
    qDebug() << "Removing temporary files";
    emit message(tr("Remove temporary files..."));
    int version = 0;
    QString dir;
    if (UpdateIniData::get(&version, nullptr, &dir, nullptr)) {
        removeDirectory(dir);
        QFile::remove(UpdateIniData::updateIniPath());
    }
    QFile::remove(Configuration::argsFilePath());
    emit message(tr("Temporary files removed."));
}

void UpdateEngine::removeDirectory(const QString &path)
{
    removeDirectoryContents(path);
    QDir parent(path);
    if (parent.cdUp())
        parent.rmdir(parent.relativeFilePath(path));
}

// Links are neither followed nor removed: following one could empty a folder outside the
// session, so a directory that holds one stays behind.
void UpdateEngine::removeDirectoryContents(const QString &path)
{
    const QDir dir(path);
    const QDir::Filters common = QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot;
    for (const QString &name : dir.entryList(QDir::Files | common))
        QFile::remove(dir.absoluteFilePath(name));
    for (const QString &name : dir.entryList(QDir::Dirs | common)) {
        removeDirectoryContents(dir.absoluteFilePath(name));
        QDir(path).rmdir(name);
    }
}

void UpdateEngine::removeOldFiles(const QString &dir)
{
    for (const char *name : kOldFileNames) {
        const QString path = QDir(dir).absoluteFilePath(QStringLiteral("_old_") + QLatin1String(name));
        if (QFile::exists(path)) {
            qDebug() << "Remove old file:" << path;
            QFile::remove(path);
        }
    }
}

void UpdateEngine::removeQt4Files(const QString &baseDir)
{
    const QDir frameworks(baseDir + QStringLiteral("../Frameworks"));
    for (const char *name : kQt4Frameworks) {
        const QString path = frameworks.absoluteFilePath(QLatin1String(name));
        if (!frameworks.exists(path))
            continue;
        qDebug() << "Remove Qt4 dir:" << path;
        // A link is removed as a link: following it would empty a folder outside the bundle.
        if (QFileInfo(path).isSymLink())
            QFile::remove(path);
        else
            QDir(path).removeRecursively();
    }
    for (const char *tool : kToolApps) {
        const QDir toolFrameworks(baseDir + QLatin1String(tool) + QStringLiteral(".app/Contents/Frameworks"));
        for (const char *name : kQt4Frameworks)
            QFile::remove(toolFrameworks.absoluteFilePath(QLatin1String(name)));
    }
}
