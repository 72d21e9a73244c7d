#include "filereplacetaskspecification.h"

#include "checksignaturetaskspecification.h"
#include "configuration.h"
#include "filecopytaskspecification.h"
#include "filerenametaskspecification.h"
#include "filetaskspecification_patch.h"
#include "fileunpacktaskspecification_lzma2.h"
#include "fileunpacktaskspecification_zip.h"
#include "installjournal.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qreal kProduceWeight = 0.8;
constexpr qreal kCheckWeight = 0.2;

const char *const kExecutableNames[] = {
    "vx3client_mac",      "update",           "fault_sender",       "addon_setup",
    "QtWebEngineProcess", "libQt5Core",       "libQt5Gui",          "libQt5Network",
    "libQt5PrintSupport", "libQt5Sql",        "libQt5Svg",          "libQt5Widgets",
    "libQt5Qml",          "libQt5Quick",      "libQt5QuickWidgets", "libQt5Positioning",
    "libQt5WebChannel",   "libQt5WebEngineCore", "libQt5WebEngineWidgets", "libQt5DBus",
    "libQt5SerialPort",
};

const QFileDevice::Permissions kEveryoneRwx = QFileDevice::Permissions(0x7777);

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

FileReplaceTaskSpecification::FileReplaceTaskSpecification(const ReplaceEntry &entry,
                                                           RollbackDataList *sharedRollback,
                                                           Configuration *configuration,
                                                           QObject *parent, qreal weight)
    : ComposedTaskSpecification(1, parent, weight),
      m_Entry(entry),
      m_SharedRollback(sharedRollback),
      m_Configuration(configuration)
{
}

void FileReplaceTaskSpecification::execute()
{
    emit message(tr("add/replace %1").arg(m_Entry.name));
    makeSubtasksAndStart();
}

void FileReplaceTaskSpecification::makeSubtasksAndStart()
{
    const QString source = m_Configuration->m_TempDir + QLatin1Char('/') + m_Entry.name;
    const QString destination =
        QDir::cleanPath(m_Configuration->m_InstallDir + QLatin1Char('/') + m_Entry.targetPath());
    qDebug() << "FileReplaceTaskSpecification: spec:" << m_Entry.name << " src:" << source
             << " dstFile:" << destination << " hasPatch:"
             << (m_Entry.patchName.isEmpty() ? "false" : "true") << " patchFile:"
             << m_Entry.patchName;

    m_Destination = destination;
    m_Aside.clear();
    if (entryExists(destination)) {
        m_Aside = asideName(destination, m_Configuration->m_VersionNr);
        journal(RollbackData(FILE_RENAME, destination, m_Aside));
        auto *setAside = new FileRenameTaskSpecification(destination, m_Aside, &m_Rollback, this, 0);
        // The new file may be noted only once the original is out of its way: an undo of
        // the note would otherwise delete the original.
        connect(setAside, &TaskSpecification::finished, this,
                [this] { journal(RollbackData(FILE_CREATE, m_Destination)); });
        addSubTask(setAside);
    } else {
        journal(RollbackData(FILE_CREATE, destination));
    }
    addProducer(source, destination);
    if (!m_Entry.targetName.isEmpty())
        addSubTask(new CheckSignatureTaskSpecification(destination, m_Entry.hash, true, this,
                                                       kCheckWeight));
    startSubTasks();
}

void FileReplaceTaskSpecification::addProducer(const QString &source,
                                               const QString &destination)
{
    if (m_Entry.targetName.isEmpty()) {
        addSubTask(new FileCopyTaskSpecification(&m_Rollback, source, destination, this, 1.0));
        return;
    }
    if (m_Entry.patchName.isEmpty()) {
        if (QFileInfo(source).suffix() == QLatin1String("_lzma2_"))
            addSubTask(new FileUnpackTaskSpecification_lzma2(&m_Rollback, source, destination,
                                                             this, kProduceWeight));
        else
            addSubTask(new FileUnpackTaskSpecification_zip(&m_Rollback, source, destination,
                                                           this, kProduceWeight));
        return;
    }
    qDebug() << "HAS PATCH" << m_Entry.patchName;
    emit message(tr("Patching %1").arg(m_Entry.targetPath()));
    // Without an installed version the patch has nothing to apply to; it then fails on the
    // missing old file and says so.
    const QString oldFile = m_Aside.isEmpty() ? destination : m_Aside;
    addSubTask(new FileTaskSpecification_patch(
        &m_Rollback, oldFile, m_Configuration->m_TempDir + QLatin1Char('/') + m_Entry.patchName,
        destination, this, kProduceWeight));
}

void FileReplaceTaskSpecification::subtasksDone()
{
    if (allSubTasksFinished()) {
        finishInstalledFile(m_Destination);
        m_SharedRollback->append(m_Rollback);
        m_Rollback.clear();
    } else {
        undo();
    }
    ComposedTaskSpecification::subtasksDone();
}

// The new file was written with the permissions of the download; the file it replaces knows
// better whether it is a program.
void FileReplaceTaskSpecification::finishInstalledFile(const QString &destination)
{
    if (!m_Aside.isEmpty())
        QFile::setPermissions(destination, QFile::permissions(m_Aside));
    makeSingleFileExecutable(destination);
}

// A change that cannot be noted must not be made: nothing further starts, and the task
// ends failed by the composed outcome rule.
void FileReplaceTaskSpecification::journal(const RollbackData &record)
{
    if (!m_Journal || m_Journal->recordChange(record))
        return;
    emit message(tr("Could not write the install journal"));
    m_SubTaskCanceled = true;
}

void FileReplaceTaskSpecification::undo()
{
    if (m_Journal)
        m_Journal->rollback(m_Rollback, this);
    else
        m_Rollback.rollback(this);
}

void FileReplaceTaskSpecification::reset()
{
    deleteSubTasks();
    undo();
    ComposedTaskSpecification::reset();
}

void FileReplaceTaskSpecification::makeSingleFileExecutable(const QString &path)
{
    const QFileInfo info(path);
    qDebug() << "Executable check" << path << info.fileName() << info.completeSuffix();
    if (!isExecutableName(info.fileName()) && info.completeSuffix() != QLatin1String("dylib"))
        return;
    QFile::setPermissions(path, kEveryoneRwx);
    qDebug() << "Set executable flag on" << path;
}

bool FileReplaceTaskSpecification::isExecutableName(const QString &fileName)
{
    for (const char *name : kExecutableNames) {
        if (fileName == QLatin1String(name))
            return true;
    }
    return false;
}

QString FileReplaceTaskSpecification::asideName(const QString &destination, int versionNr)
{
    const QString base = destination + QStringLiteral(".vxaside-") + QString::number(versionNr);
    QString name = base;
    for (int n = 2; entryExists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}
