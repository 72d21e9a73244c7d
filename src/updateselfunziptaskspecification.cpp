/*
 * Assembles the new updater inside the session temp dir during step one. Each replacement not
 * delivered as it is gets a subtask: packed files are unpacked, and patched ones are patched from
 * a copy of the installed file. Once the subtasks are done, the assembled files get their
 * installed mode, packed files under the new update.app are removed and its Frameworks and Plugins
 * are linked to the temp dir's folders. After that, the session record is written beside the new
 * updater and the translations are copied.
 */
#include "updateselfunziptaskspecification.h"

#include "configuration.h"
#include "installedmode.h"
#include "patchedfiletaskspecification.h"
#include "unpacktask.h"
#include "updateinidata.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// The replacement list is held by pointer and read only when the subtasks are made, so it must be
// filled and still alive when `execute` runs.
UpdateSelfUnzipTaskSpecification::UpdateSelfUnzipTaskSpecification(
    QList<ReplaceEntry> *replacements, Configuration *configuration, QObject *parent,
    qreal weight)
    : ComposedTaskSpecification(2, parent, weight),
      m_Replacements(replacements),
      m_Configuration(configuration)
{
}

void UpdateSelfUnzipTaskSpecification::execute()
{
    makeSubtasksAndStart();
}

QString UpdateSelfUnzipTaskSpecification::tempPath(const QString &relative) const
{
    return m_Configuration->m_TempDir + QLatin1Char('/') + relative;
}

// Entries of two-field lines need no work: the download already lies at its name.
void UpdateSelfUnzipTaskSpecification::makeSubtasksAndStart()
{
    for (const ReplaceEntry &entry : qAsConst(*m_Replacements)) {
        if (entry.production() != ReplaceEntry::Production::DELIVERED)
            addExtraction(entry);
    }
    startSubTasks();
}

void UpdateSelfUnzipTaskSpecification::addExtraction(const ReplaceEntry &entry)
{
    const QString target = entry.targetPath();
    qDebug() << "Extracting updater file" << entry.name << target
             << (entry.patchName.isEmpty() ? "no patch" : "patch");
    const QString destination = tempPath(target);
    // The unpack or patch writes into the destination's folder, so that folder is created first.
    QDir().mkpath(QFileInfo(destination).path());
    if (entry.production() == ReplaceEntry::Production::UNPACKED) {
        addSubTask(newUnpackTask(nullptr, tempPath(entry.name), destination, this, 1.0));
        return;
    }
    // The installed updater is running and stays untouched: the patch works on a copy.
    const QString oldCopy = destination + QStringLiteral("_old");
    // QFile::copy does not overwrite, so a copy left by an earlier run is removed first; otherwise
    // the patch would work on a stale file.
    QFile::remove(oldCopy);
    QFile::copy(m_Configuration->m_InstallDir + QLatin1Char('/') + target, oldCopy);
    emit message(tr("Patching %1").arg(target));
    auto *patched = new PatchedFileTaskSpecification(entry, oldCopy, destination, nullptr,
                                                     m_Configuration, this, 1.0);
    // The patch task is built without a manager and takes this task's `m_Manager`.
    patched->m_Manager = m_Manager;
    addSubTask(patched);
}

void UpdateSelfUnzipTaskSpecification::subtasksDone()
{
    // Files are finished before the links and the session record are made.
    finishBundleFiles(*m_Replacements, m_Configuration->m_TempDir);
    makeBundleLinks(m_Configuration->m_TempDir);
    if (!UpdateIniData::modifyTempIni(tempPath(QStringLiteral("SharedSupport")))) {
        qDebug() << "Failed to write temp update.ini";
        emit error(tr("Failed to write temp update.ini. The updater does not seem to have the "
                      "required write permissions."));
        // The engine waits for this task to end; without its session file the new updater
        // could not continue, so this is a failure whatever the subtasks did.
        setFailed();
        return;
    }
    copyTranslations();
    ComposedTaskSpecification::subtasksDone();
}

void UpdateSelfUnzipTaskSpecification::finishBundleFiles(const QList<ReplaceEntry> &replacements,
                                                         const QString &tempDir)
{
    for (const ReplaceEntry &entry : replacements) {
        // Nothing is replaced in the temp dir: each file is new to the bundle.
        const QString path = tempDir + QLatin1Char('/') + entry.assembledPath();
        // Only files that exist get their mode, so a file whose unpack or patch did not produce it
        // is skipped.
        if (QFileInfo::exists(path))
            InstalledMode::give(path, entry.targetPath(), QString());
        // A packed file must not travel inside the new bundle.
        if (entry.production() != ReplaceEntry::Production::DELIVERED
            && entry.name.startsWith(QLatin1String("SharedSupport/update.app/")))
            QFile::remove(tempDir + QLatin1Char('/') + entry.name);
    }
}

void UpdateSelfUnzipTaskSpecification::makeBundleLinks(const QString &tempDir)
{
    for (const char *folder : {"Frameworks", "Plugins"}) {
        const QString link = tempDir + QStringLiteral("/SharedSupport/update.app/Contents/") + QLatin1String(folder);
        const QString target = tempDir + QLatin1Char('/') + QLatin1String(folder);
        // The link is made without checking for an earlier one; its result is only logged and
        // never fails the task.
        const bool ok = QFile::link(target, link);
        qDebug() << "Create symlink" << link << target << (ok ? "true" : "false");
    }
}

void UpdateSelfUnzipTaskSpecification::copyTranslations()
{
    const QDir source(Configuration::updaterBaseDir() + QStringLiteral("/translations"));
    const QString destination = tempPath(QStringLiteral("SharedSupport/translations"));
    QDir().mkdir(destination);
    const QStringList files =
        source.entryList({QStringLiteral("update_*.qm")}, QDir::Files, QDir::Unsorted);
    for (const QString &name : files) {
        const QString from = source.filePath(name);
        const QString to = destination + QLatin1Char('/') + name;
        qDebug() << "Copying qm file" << from << to;
        // A translation already at the destination, for example from an earlier run of this
        // session, is kept as it is.
        if (!QFile::exists(to))
            QFile::copy(from, to);
    }
}

void UpdateSelfUnzipTaskSpecification::reset()
{
    // The subtasks are deleted before the base reset, so a later `execute` builds them afresh from
    // the list.
    deleteSubTasks();
    ComposedTaskSpecification::reset();
}
