// The argument file that the previous updater leaves in the temp folder, from arbitrary bytes,
// read by the program's own start: a file that a crash cut short or another program wrote must
// not make the start fault, and every argument it yields is one whole non-empty line.
#include "qtfuzz.h"

#include "configuration.h"

#include <cstdlib>

namespace {

void checkArguments(const QStringList &args, const QByteArray &bytes)
{
    if (args.isEmpty() || !args[0].isEmpty())
        std::abort();
    // Text mode may drop carriage returns; a line is one of the file's either way.
    const QByteArray text = bytes.left(bytes.indexOf('\0') < 0 ? bytes.size() : bytes.indexOf('\0'));
    const QByteArray withoutReturns = QByteArray(text).replace('\r', QByteArray());
    for (int i = 1; i < args.size(); ++i) {
        const QByteArray line = args[i].toLatin1();
        if (line.isEmpty() || line.contains('\n') || !(text.contains(line) || withoutReturns.contains(line)))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const vxfuzz::InputFolder input;
    input.placeUpdater();
    // An alpha channel settles the version, so the start never asks the version server: the
    // target exercises the reading of the arguments, not the network.
    vxfuzz::writeFile(Configuration::configDir() + QStringLiteral("update.ini"),
                      "[Channel]\nalpha=http://127.0.0.1/alpha/\nalphaRevno=7\n");
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    vxfuzz::writeFile(QDir::tempPath() + QStringLiteral("/vx3clientupdateargs"), bytes);

    checkArguments(Configuration::readArgsFile(), bytes);
    Configuration configuration;
    if (!configuration.parseCommandLineOptions(QStringList{QStringLiteral("update")})
        || !configuration.m_Ready || configuration.m_ClientType.isEmpty() || configuration.m_VersionNr != 7)
        std::abort();
    return 0;
}
