// The product ini from arbitrary bytes, read the way an update reads it: from the session temp
// folder, against an installed tree. The ini is signed, so what this guards against is a
// publisher's mistake or a leaked key: whatever the ini says, reading it must not fault, must
// leave the installation as it is, and every path in the work lists it makes must stay inside
// the update's own folders, because the install joins them to the install folder as they are.
#include "qtfuzz.h"

#include "configuration.h"
#include "inidownloadtaskspecification.h"
#include "makedownloadreplacelistfunc.h"
#include "updatelists.h"

#include <QList>
#include <QPair>

#include <cstdlib>

namespace {

// The installation the real inputs were published against (version 1 of a small client), so
// that their patches match and their unchanged files are found unchanged.
QList<QPair<QString, QByteArray>> installedFiles()
{
    QByteArray program;
    for (int i = 0; i < 40; ++i)
        program += "voxtrel client routine " + QByteArray::number(i) + ", version 1\n";
    return {
        {QStringLiteral("MacOS/vx3client_mac"), program},
        {QStringLiteral("Resources/readme.txt"), "read me, version 1\n"},
        {QStringLiteral("Resources/old.txt"), "goes away\n"},
        {QStringLiteral("Info.plist"), "<plist>client</plist>\n"},
        {QStringLiteral("SharedSupport/update.app/Contents/MacOS/update"), "updater program\n"},
    };
}

QString cleaned(const QString &path)
{
    return QDir::cleanPath(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/')));
}

void requireNoEscape(const QString &path)
{
    const QString clean = cleaned(path);
    // Not QDir::isRelativePath: it takes a name starting with ":" for a resource path.
    if (clean.startsWith(QLatin1Char('/')) || clean == QLatin1String("..") || clean.startsWith(QLatin1String("../")))
        std::abort();
}

// Below the folder, not the folder itself: the install would set the whole installation aside
// to put one file in its place. (Deletions are refused there by the deleting task.)
void requireInside(const QString &path)
{
    requireNoEscape(path);
    const QString clean = cleaned(path);
    if (clean.isEmpty() || clean == QLatin1String("."))
        std::abort();
}

void checkLists(const UpdateLists &lists)
{
    for (const DownloadEntry &d : lists.downloads)
        requireInside(d.name);
    for (const ReplaceEntry &r : lists.replacements) {
        requireInside(r.name);
        requireInside(r.targetPath());
        if (!r.patchName.isEmpty())
            requireInside(r.patchName);
    }
    for (const DeleteEntry &d : lists.deletions)
        requireNoEscape(d.path);
    for (const InstallCommand &c : lists.preInstall + lists.postInstall)
        requireInside(c.program);
}

void readAs(int updateType, const QByteArray &ini)
{
    const vxfuzz::InputFolder input;
    const QString &folder = input.path();
    Configuration configuration;
    configuration.m_UpdateType = updateType;
    configuration.m_TempDir = folder + QStringLiteral("/temp");
    configuration.m_InstallDir = folder + QStringLiteral("/install");
    const auto installed = installedFiles();
    for (const auto &file : installed)
        vxfuzz::writeFile(configuration.m_InstallDir + QLatin1Char('/') + file.first, file.second);
    vxfuzz::writeFile(configuration.m_TempDir + QLatin1Char('/')
                          + IniDownloadTaskSpecification::productIniName(updateType),
                      ini);

    UpdateLists lists;
    MakeDownloadReplaceListFunc(&configuration, &lists).run();
    checkLists(lists);
    for (const auto &file : installed) {
        if (vxfuzz::readFile(configuration.m_InstallDir + QLatin1Char('/') + file.first) != file.second)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const QByteArray ini(reinterpret_cast<const char *>(data), int(size));
    readAs(1, ini);
    readAs(0, ini);
    return 0;
}
