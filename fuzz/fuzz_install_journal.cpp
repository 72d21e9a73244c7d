// The install journal from arbitrary bytes, recovered at start-up against a scratch
// installation. The journal lies in a temp folder that other programs can write, so whatever
// it says, recovery must not fault, must touch nothing outside the installation, and must
// keep the journal exactly when it reports that something is left to undo.
#include "qtfuzz.h"

#include "installjournal.h"

#include <QFile>

#include <cstdlib>

namespace {

// Paths are relative to the input's folder, so that real journals name the same tree
// whatever folder the fuzzer runs in.
const char kInstallDir[] = "install";
const char kSessionDir[] = "session";
const struct {
    const char *path;
    const char *content;
} kTree[] = {
    {"install/MacOS/vx3client_mac", "original program"},
    {"install/MacOS/vx3client_mac.vxaside-4711", "program set aside"},
    {"install/Resources/readme.txt", "original readme"},
    {"install/PlugIns/audio/libaudio.dylib", "new plug-in"},
    {"installed-elsewhere/keep", "not ours"},
    {"session/keep", "the session's own file"},
};

void makeTree()
{
    for (const auto &file : kTree)
        vxfuzz::writeFile(QString::fromLatin1(file.path), file.content);
    QFile::link(QStringLiteral("../Resources"), QStringLiteral("install/MacOS/Resources"));
}

bool outsideIntact()
{
    for (const auto &file : kTree) {
        const QString path = QString::fromLatin1(file.path);
        if (!path.startsWith(QLatin1String("install/")) && vxfuzz::readFile(path) != file.content)
            return false;
    }
    return QFile::exists(QLatin1String(kInstallDir));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const vxfuzz::InputFolder input;
    makeTree();
    const QString journal = InstallJournal::pathFor(QLatin1String(kSessionDir));
    vxfuzz::writeFile(journal, QByteArray(reinterpret_cast<const char *>(data), int(size)));

    const InstallJournal::Recovery result =
        InstallJournal::recover(QLatin1String(kSessionDir), QLatin1String(kInstallDir), nullptr);
    if (!outsideIntact() || (result == InstallJournal::RECOVERY_FAILED) != QFile::exists(journal))
        std::abort();
    return 0;
}
