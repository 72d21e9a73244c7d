// The session record in update.ini from arbitrary bytes. A restarted updater trusts what it
// reads there, and step one hands the record on to the updater it assembled: so reading must
// not fault, a record it accepts must name a folder that exists, and the copy it hands on must
// read back as the same session with the same channel and network settings.
#include "qtfuzz.h"

#include "configuration.h"
#include "updateinidata.h"

#include <QSettings>

#include <cstdlib>

namespace {

bool sameSettings(const QSettings &source, const QSettings &copy)
{
    for (const QString &key : source.allKeys()) {
        const bool handedOn = key.startsWith(QLatin1String("Channel/")) || key.startsWith(QLatin1String("update/"));
        if (handedOn && copy.value(key) != source.value(key))
            return false;
    }
    return true;
}

void checkHandedOn(const QString &folder, int version, const QString &dir, const QString &vx3dir)
{
    const QString next = folder + QStringLiteral("/next");
    QDir().mkpath(next);
    if (!UpdateIniData::modifyTempIni(next))
        std::abort();
    const QSettings copy(next + QStringLiteral("/update.ini"), QSettings::IniFormat);
    const bool same = copy.value(QStringLiteral("current/version")).toString() == QString::number(version)
        && copy.value(QStringLiteral("current/dir")).toString() == dir
        && copy.value(QStringLiteral("current/vx3dir")).toString() == vx3dir
        && copy.value(QStringLiteral("current/type")).toString() == QLatin1String("client_macosx");
    if (!same || !sameSettings(QSettings(UpdateIniData::updateIniPath(), QSettings::IniFormat), copy))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    // The program lies in update.app/Contents/MacOS and reads update.ini beside update.app; a
    // session folder named relative to the current folder exists, so records can be accepted.
    const vxfuzz::InputFolder input;
    const QString &folder = input.path();
    input.placeUpdater();
    QDir().mkpath(folder + QStringLiteral("/session"));
    vxfuzz::writeFile(UpdateIniData::updateIniPath(), QByteArray(reinterpret_cast<const char *>(data), int(size)));

    int version = 0;
    QString type, dir, vx3dir;
    if (!UpdateIniData::get(&version, &type, &dir, &vx3dir))
        return 0;
    if (type.isEmpty() || !QFile::exists(dir))
        std::abort();
    checkHandedOn(folder, version, dir, vx3dir);
    return 0;
}
