/*
 * Reads the product ini that the download step left in the temp folder and turns it into the
 * update's work lists: files to fetch, files to install, files to delete, and commands to run
 * before and after. For each file line it compares digests of the installed file, of a patch's
 * base and of any file already fetched, so only what differs is fetched, and a patch replaces a
 * whole download where its base matches. Lines whose paths reach outside the update's folders are
 * skipped with a warning, but a bad patch line ends the run with false.
 */
#include "makedownloadreplacelistfunc.h"

#include "checksigfunc.h"
#include "configuration.h"
#include "inidownloadtaskspecification.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {

// Separates the fields of a value, the OS names of a command and its arguments.
const QString kFieldSeparator = QStringLiteral("::");
// Keys ending this way are patch lines, handled apart from the file lines of their section.
const QString kPatchSuffix = QStringLiteral("_patch_");
// In command arguments this text is replaced by the installation folder.
const QString kDirPlaceholder = QStringLiteral("__VX3_DIR__");

// Paths of the ini are joined to the install and temp dirs by concatenation; one that is
// absolute or climbs out with ".." would reach files outside the update's own folders, and
// one of nothing but "." parts names the folder itself, which the install would set aside
// whole to put a single file in its place.
bool isContainedPath(const QString &path)
{
    // An empty path is let through. Examples: "lib/a.dylib" and "lib\a.dylib" pass, "/etc/x",
    // "a/../b", "." and "./." do not, and "a//b" passes because its empty part is ignored.
    if (path.isEmpty())
        return true;
    if (path.startsWith(QLatin1Char('/')) || path.startsWith(QLatin1Char('\\')))
        return false;
    const QStringList parts = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))
                                  .split(QLatin1Char('/'));
    const bool namesSomething = std::any_of(parts.cbegin(), parts.cend(), [](const QString &part) {
        return !part.isEmpty() && part != QLatin1String(".");
    });
    return namesSomething && !parts.contains(QStringLiteral(".."));
}

bool selectsDeletion(int type)
{
    // Types 0 to 9 and 11 select a line for deletion, and so do negative ones; 10, and 12 and
    // above, do not.
    return type < 10 || type == 11;
}

} // namespace

// Copies the update type and folders from the configuration when made; later changes to the
// configuration do not reach it.
MakeDownloadReplaceListFunc::MakeDownloadReplaceListFunc(Configuration *configuration,
                                                         UpdateLists *lists)
    : m_UpdateType(configuration->m_UpdateType)
    , m_TempDir(configuration->m_TempDir)
    , m_InstallDir(configuration->m_InstallDir)
    , m_Lists(lists)
{
}

int MakeDownloadReplaceListFunc::osCode(const QString &name)
{
    static const QStringList codes = {QStringLiteral("win32"), QStringLiteral("win64"),
                                      QStringLiteral("linux32"), QStringLiteral("linux64"),
                                      QStringLiteral("mac")};
    // A name's position plus one is its code: win32 1, win64 2, linux32 3, linux64 4, mac 5, with
    // case ignored, so "MAC" is 5 and an unknown name 0.
    return codes.indexOf(name.toLower()) + 1;
}

bool MakeDownloadReplaceListFunc::run()
{
    // Cleared first, so a second run in the same session starts from empty lists.
    m_Lists->clear();
    const QString iniPath =
        m_TempDir + QLatin1Char('/') + IniDownloadTaskSpecification::productIniName(m_UpdateType);
    qDebug() << "prodIni" << iniPath;
    emit message(tr("Compiling download and replace list for ")
                 + (m_UpdateType == 0 ? QStringLiteral("updater") : QStringLiteral("client")));

    QSettings ini(iniPath, QSettings::IniFormat);
    // Counted over every key of every section, patch and command lines included, although only
    // file and deletion lines advance the progress.
    const int total = ini.allKeys().size();
    if (total == 0) {
        emit message(tr("No files in product ini"));
        return false;
    }

    int counter = 0;
    for (const QString &section : ini.childGroups()) {
        ini.beginGroup(section);
        QStringList keys = ini.allKeys();
        PatchMap patches;
        // An invalid patch line ends the whole run with false; any other invalid line only skips
        // itself.
        if (!readPatches(ini, section, keys, patches)) {
            ini.endGroup();
            return false;
        }
        // Any section other than delete, preinstall and postinstall is a file section, and its
        // name goes into each entry it yields.
        if (section == QLatin1String("delete"))
            readDeletions(ini, keys, counter, total);
        else if (section == QLatin1String("preinstall") || section == QLatin1String("postinstall"))
            readCommands(ini, section, keys);
        else
            readFiles(ini, section, keys, patches, counter, total);
        ini.endGroup();
    }
    // Runs after every section has been read, since it needs both the command lists and the set of
    // current files.
    provideCommandPrograms();
    return true;
}

bool MakeDownloadReplaceListFunc::readPatches(QSettings &ini, const QString &section,
                                              QStringList &keys, PatchMap &patches)
{
    QStringList patchKeys;
    // Patch keys are taken out of the section's keys, so the section's own reader never sees them.
    for (auto it = keys.begin(); it != keys.end();) {
        if (it->endsWith(kPatchSuffix)) {
            patchKeys << *it;
            it = keys.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString &key : patchKeys) {
        const QStringList f = ini.value(key).toString().split(kFieldSeparator);
        // A patch needs exactly five fields; its key and field 4, the target it applies to, must
        // stay inside the update's folders.
        if (f.size() != 5 || !isContainedPath(key) || !isContainedPath(f[4])) {
            warnInvalid(section);
            return false;
        }
        // Keyed by target name; a target may have several patches, and readFile tries each against
        // the installed file's digest.
        patches.insert(f[4], PatchEntry{section, key, f[0], f[1], f[4], f[2], f[3]});
        qDebug() << "ADD PATCH" << f[4] << key << f[0] << f[1] << f[2] << f[3];
    }
    return true;
}

void MakeDownloadReplaceListFunc::readDeletions(QSettings &ini, const QStringList &keys,
                                                int &counter, int total)
{
    for (const QString &key : keys) {
        ++counter;
        emit progress(qreal(counter) / total);
        if (!isContainedPath(key)) {
            warnInvalid(QStringLiteral("delete"));
            continue;
        }
        // A file the installation does not have needs no deletion and is dropped without a
        // warning.
        if (!QFileInfo::exists(m_InstallDir + QLatin1Char('/') + key))
            continue;
        const int type = ini.value(key).toInt();
        // The entry's flag is set only for type 2.
        if (selectsDeletion(type))
            m_Lists->deletions.append(DeleteEntry{key, type == 2});
    }
}

void MakeDownloadReplaceListFunc::readCommands(QSettings &ini, const QString &section,
                                               const QStringList &keys)
{
    // Both command sections share this reader; the section name picks the list.
    QList<InstallCommand> &commands =
        section == QLatin1String("preinstall") ? m_Lists->preInstall : m_Lists->postInstall;
    for (const QString &key : keys) {
        // Read as a string list, as QSettings splits a comma-separated value: item 0 holds the OS
        // names, item 1 the arguments, and item 2 the word optional.
        const QStringList value = ini.value(key).toStringList();
        qDebug() << "prepostinstall cmd" << key << value;
        if (value.isEmpty())
            continue;
        if (!isContainedPath(key)) {
            warnInvalid(section);
            continue;
        }
        const QStringList osList = value[0].split(kFieldSeparator);
        QStringList args = value.size() > 1 ? value[1].split(kFieldSeparator) : QStringList();
        const bool optional = value.size() > 2 && value[2] == QLatin1String("optional");
        qDebug() << "--->" << key << "os list" << osList << "args" << args << "required"
                 << (optional ? "false" : "true");
        for (QString &arg : args)
            arg.replace(kDirPlaceholder, m_InstallDir);
        qDebug() << "replaced args: " << args;
        for (const QString &os : osList) {
            // Only OS code 5, mac, keeps a command; lines for other platforms are read and
            // dropped.
            if (osCode(os) == 5)
                commands.append(InstallCommand{key, args, !optional});
        }
    }
}

void MakeDownloadReplaceListFunc::readFiles(QSettings &ini, const QString &section,
                                            const QStringList &keys, const PatchMap &patches,
                                            int &counter, int total)
{
    for (const QString &key : keys) {
        ++counter;
        emit progress(qreal(counter) / total);
        const QStringList fields = ini.value(key).toString().split(kFieldSeparator);
        // A line has either two fields, the download alone, or five, which add a second digest, a
        // second size and a target name.
        const bool wellFormed = fields.size() == 2 || fields.size() == 5;
        if (!wellFormed || !isContainedPath(key) || (fields.size() == 5 && !isContainedPath(fields[4]))) {
            warnInvalid(section);
            continue;
        }
        readFile(section, key, fields, patches);
    }
}

void MakeDownloadReplaceListFunc::readFile(const QString &section, const QString &key,
                                           const QStringList &fields, const PatchMap &patches)
{
    const bool full = fields.size() == 5;
    // Fields 0 and 1 are the download's digest and size; a size that is not a number reads as 0.
    DownloadEntry download{section, key, fields[0], fields[1].toULongLong()};
    ReplaceEntry replacement{section, key, full ? fields[2] : QString(),
                             full ? fields[3].toULongLong() : 0, full ? fields[4] : QString(),
                             QString(), download.hash, download.size};

    const QString installed = m_InstallDir + QLatin1Char('/') + replacement.targetPath();
    const bool exists = QFileInfo::exists(installed);
    const bool hasPatches = patches.contains(replacement.targetName);
    qDebug() << "CHECK PATCH" << replacement.targetName << exists << hasPatches;
    // A file that is not installed yet is always fetched whole, since there is no base for a
    // patch.
    if (!exists) {
        queue(download, replacement);
        return;
    }
    // A whole file already fetched, when a patch could not be used in an earlier run of this
    // session, is not traded for that patch again.
    if (!replacement.targetName.isEmpty() && hasPatches
        && !sameDigest(m_TempDir + QLatin1Char('/') + key, download.hash)) {
        // values() lists the most recently added patch first: a later line wins.
        for (const PatchEntry &patch : patches.values(replacement.targetName)) {
            // The first patch whose base digest matches the installed file replaces the whole
            // download: name, digest and size change, and the replacement records the patch to
            // apply.
            const bool match = sameDigest(installed, patch.baseHash);
            qDebug() << "Check Sig" << installed << patch.baseHash << "=>" << match;
            if (!match)
                continue;
            replacement.patchName = patch.name;
            download.name = patch.name;
            download.hash = patch.hash;
            download.size = patch.size.toULongLong();
            download.patch = true;
            qDebug() << "Found patch for" << key << installed;
            queue(download, replacement);
            return;
        }
    }
    // With five fields the installed file is compared with the second digest, with two fields with
    // the download's own; a match means there is nothing to fetch or install for this line.
    if (!sameDigest(installed, full ? replacement.hash : download.hash)) {
        queue(download, replacement);
        return;
    }
    // Current files are remembered for provideCommandPrograms; for the updater's own update they
    // are also copied into the temp folder, where the new bundle is assembled.
    m_Current.insert(replacement.targetPath());
    if (m_UpdateType == 0)
        copyInstalledFile(replacement.targetPath());
}

void MakeDownloadReplaceListFunc::queue(const DownloadEntry &download,
                                        const ReplaceEntry &replacement)
{
    // The replacement is queued even when its download is not, so a session that already fetched
    // the file still installs it.
    m_Lists->replacements.append(replacement);
    // A file in the temp folder whose digest already matches, left by an earlier run, is not
    // fetched again.
    if (sameDigest(m_TempDir + QLatin1Char('/') + download.name, download.hash))
        return;
    m_Lists->downloads.append(download);
    qDebug() << "Queueing download:" << download.name;
}

// A command runs from the temp dir, where its program arrives only when the installed one
// differs. A session cut short after installing but before its commands ran, and started
// again, finds the program installed and current: it must still run, so it is taken from
// the installation.
void MakeDownloadReplaceListFunc::provideCommandPrograms()
{
    for (const QList<InstallCommand> *commands : {&m_Lists->preInstall, &m_Lists->postInstall}) {
        for (const InstallCommand &command : *commands) {
            // Only client updates need this, since for the updater's own update readFile has
            // already copied every current file. A program that was queued for download, or is
            // already in the temp folder, is left alone.
            if (m_UpdateType != 0 && m_Current.contains(command.program)
                && !QFileInfo::exists(m_TempDir + QLatin1Char('/') + command.program))
                copyInstalledFile(command.program);
        }
    }
}

// The new updater bundle is assembled in the temp dir, so the files that do not change
// must be there too; so must the programs of commands.
void MakeDownloadReplaceListFunc::copyInstalledFile(const QString &targetPath)
{
    const QString source = m_InstallDir + QLatin1Char('/') + targetPath;
    const QString target = m_TempDir + QLatin1Char('/') + targetPath;
    // The target's folders are made first; QFile::copy does not overwrite an existing file, so an
    // earlier copy stays, and the result is only logged.
    QDir().mkpath(QFileInfo(target).absolutePath());
    const bool copied = QFile::copy(source, target);
    qDebug() << "Copying updater files:" << source << "to" << target << copied;
}

void MakeDownloadReplaceListFunc::warnInvalid(const QString &section)
{
    emit message(tr("Warning: product ini contains invalid line in section %1").arg(section));
}

bool MakeDownloadReplaceListFunc::sameDigest(const QString &path, const QString &digest)
{
    // True when the file at `path` matches `digest`, as CheckSigFunc judges it.
    return CheckSigFunc(path, digest).run();
}
