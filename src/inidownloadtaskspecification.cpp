/*
 * Builds the composed task that gets the product ini into the configuration's temp dir and checks
 * its signature. makeSubtasksAndStart adds a download and an unpack only for files that are not
 * already there, always adds the signature check last, and starts them all. The check's checkDone
 * signal reaches onSigCheckDone, which only reports a failure. When the subtasks end, subtasksDone
 * clears the session's ini files unless every subtask finished or a cancel was asked for, then
 * hands over to the base class. reset drops the built subtasks, so the next run builds a fresh
 * set.
 */
#include "inidownloadtaskspecification.h"

#include "checksignaturetaskspecification.h"
#include "configuration.h"
#include "downloadtaskspecification.h"
#include "fileunpacktaskspecification_lzma2.h"
#include "partialdownload.h"

#include <QDebug>
#include <QFile>

namespace {

constexpr qreal kDownloadWeight = 0.3333;

} // namespace

IniDownloadTaskSpecification::IniDownloadTaskSpecification(QNetworkAccessManager *manager,
                                                           Configuration *configuration,
                                                           QObject *parent, qreal weight)
    : ComposedTaskSpecification(1, parent, weight)
    , m_Manager(manager)
    , m_Configuration(configuration)
{
}

QString IniDownloadTaskSpecification::productIniName(int updateType)
{
    const QString name = Configuration::defaultClientType(updateType) + QStringLiteral(".ini");
    // Only update type 1 gets the prefix; every other type uses the plain client-type name.
    return updateType == 1 ? QStringLiteral("vx3_") + name : name;
}

void IniDownloadTaskSpecification::execute()
{
    emit message(tr("Download / check product ini"));
    makeSubtasksAndStart();
}

void IniDownloadTaskSpecification::makeSubtasksAndStart()
{
    const QString iniName = productIniName(m_Configuration->m_UpdateType);
    const QString packedName = iniName + QStringLiteral("._lzma2_");
    const QString sigName = iniName + QStringLiteral(".sig");
    const QString dir = m_Configuration->m_TempDir + QLatin1Char('/');
    const int version = m_Configuration->m_VersionNr;
    qDebug() << "makeSubtasksAndStart" << iniName << packedName;

    // Progress weights: with both files missing the check keeps 1.0 - 0.6667... no, 0.6667 -
    // 0.3333 = 0.3334; with only the signature missing 0.6667; with both present the check alone
    // carries 1.0.
    qreal checkWeight = 1.0;
    // An unpacked ini already present skips both the download and the unpack, but the check below
    // still runs on it.
    if (!QFile::exists(dir + iniName)) {
        qDebug() << "Requesting" << packedName;
        addSubTask(new DownloadTaskSpecification(m_Manager, packedName, version,
                                                 dir + packedName, -1, this, kDownloadWeight));
        // Added after the download whose output it reads.
        addSubTask(new FileUnpackTaskSpecification_lzma2(nullptr, dir + packedName,
                                                         dir + iniName, this, 1.0));
        checkWeight = 0.6667;
    }
    if (!QFile::exists(dir + sigName)) {
        qDebug() << "Requesting" << sigName;
        addSubTask(new DownloadTaskSpecification(m_Manager, sigName, version, dir + sigName, -1,
                                                 this, kDownloadWeight));
        checkWeight -= kDownloadWeight;
    }
    auto *check = new CheckSignatureTaskSpecification(dir + iniName, QString(), true, this,
                                                      checkWeight);
    // Connected before the subtasks start, so the result of a check that ends early is not missed.
    connect(check, &CheckSignatureTaskSpecification::checkDone, this,
            &IniDownloadTaskSpecification::onSigCheckDone);
    addSubTask(check);
    startSubTasks();
}

void IniDownloadTaskSpecification::onSigCheckDone(bool pass, CheckSignatureTaskSpecification *)
{
    if (pass)
        return;
    // The check fails itself (fail-on-mismatch), and that failure ends this task by the
    // composed outcome rule; ending it here as well would send `canceled` twice.
    qDebug() << "Failed to verify product ini, aborting";
    emit message(tr("Could not verify the product ini file. Aborting"));
}

void IniDownloadTaskSpecification::subtasksDone()
{
    // A failure (some subtask unfinished without a cancel) clears the files; a cancel or a full
    // success leaves them for the session.
    if (!allSubTasksFinished() && !m_CancelRequested)
        removeFromSession();
    ComposedTaskSpecification::subtasksDone();
}

void IniDownloadTaskSpecification::removeFromSession()
{
    const QString ini = m_Configuration->m_TempDir + QLatin1Char('/')
        + productIniName(m_Configuration->m_UpdateType);
    // A file that is already missing only logs false; the loop goes on to the other two.
    for (const QString &file : {ini, ini + QStringLiteral("._lzma2_"), ini + QStringLiteral(".sig")}) {
        PartialDownload(file).discard();
        const bool removed = QFile::remove(file);
        qDebug() << "Removed from the session:" << file << removed;
    }
}

void IniDownloadTaskSpecification::reset()
{
    // makeSubtasksAndStart adds a new set on every run, so the old one must go first.
    deleteSubTasks();
    ComposedTaskSpecification::reset();
}
