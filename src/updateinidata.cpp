/*
 * Reads and writes the session record, the "current" group of an update.ini, through a QSettings
 * opened afresh in each call. `get` and `modify` work on the file beside the running updater,
 * whose path `updateIniPath` builds from the updater base dir, while `getFrom` reads any given
 * file. `modifyTempIni` copies that record, with the Channel/ and update/ keys, into the new
 * updater's file in a session folder. Each write ends in a sync and succeeds only when QSettings
 * then reports no error.
 */
#include "updateinidata.h"

#include "configuration.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSettings>

namespace {

// The group holding the session record; `dropRecord` removes only this group, so keys in other
// groups stay in the file.
const char kGroup[] = "current";

} // namespace

QString UpdateIniData::updateIniPath()
{
    return QDir(Configuration::updaterBaseDir()).absoluteFilePath(QStringLiteral("update.ini"));
}

bool UpdateIniData::get(int *version, QString *type, QString *dir, QString *vx3dir)
{
    return getFrom(updateIniPath(), version, type, dir, vx3dir);
}

bool UpdateIniData::getFrom(const QString &path, int *version, QString *type, QString *dir,
                            QString *vx3dir)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kGroup));
    bool numeric = false;
    // A missing key reads as an empty string, and text such as "12a" fails base-10 parsing; either
    // way `numeric` stays false and the record is refused.
    const int v = settings.value(QStringLiteral("version")).toString().toInt(&numeric, 10);
    const QString t = settings.value(QStringLiteral("type")).toString();
    const QString d = settings.value(QStringLiteral("dir")).toString();
    const QString i = settings.value(QStringLiteral("vx3dir")).toString();
    qDebug() << "get" << path << v << d << i << t;
    // A record whose "dir" no longer exists is refused too, and on refusal no output is written,
    // so callers keep their own starting values such as a version of 0.
    if (!numeric || t.isEmpty() || d.isEmpty() || !QFile::exists(d))
        return false;
    if (version)
        *version = v;
    if (type)
        *type = t;
    if (dir)
        *dir = d;
    if (vx3dir)
        *vx3dir = i;
    return true;
}

bool UpdateIniData::modify(int version, const QString &dir, const QString &vx3dir, const QString &type)
{
    const QString path = updateIniPath();
    qDebug() << "modify" << path << version << dir << vx3dir << type;
    return write(path, version, dir, vx3dir, type, "UpdateiniData::modify write result");
}

void UpdateIniData::dropRecord()
{
    QSettings settings(updateIniPath(), QSettings::IniFormat);
    settings.remove(QLatin1String(kGroup));
    // The sync writes the removal out at once instead of leaving it to the object's destruction.
    settings.sync();
    qDebug() << "dropRecord" << settings.status();
}

bool UpdateIniData::modifyTempIni(const QString &dir)
{
    const QString target = dir + QStringLiteral("/update.ini");
    qDebug() << "modifyTempIni" << target;
    int version = 0;
    QString sessionDir;
    QString vx3dir;
    // Without a valid record here, for example when its session folder is gone, the target file is
    // left untouched and the call fails.
    if (!get(&version, nullptr, &sessionDir, &vx3dir)) {
        qDebug() << "Failed to read existing update.ini";
        return false;
    }
    // The copied keys go in before the record, so the target ends up with both the settings and
    // the session.
    copySettings(target);
    // Only the type changes, set to "client_macosx" so that the new updater runs the client
    // update; version, dir and vx3dir carry over unchanged.
    return write(target, version, sessionDir, vx3dir, QStringLiteral("client_macosx"),
                 "UpdateiniData::modifyTempIni write result");
}

// The new updater reads its channel and network settings from the file beside itself; without
// them it would fetch the client from the stable channel's server, past the user's proxy.
void UpdateIniData::copySettings(const QString &target)
{
    const QSettings source(updateIniPath(), QSettings::IniFormat);
    QSettings copy(target, QSettings::IniFormat);
    for (const QString &key : source.allKeys()) {
        // Only these two prefixes are copied; the "current" group is written separately by
        // `write`.
        if (key.startsWith(QLatin1String("Channel/")) || key.startsWith(QLatin1String("update/")))
            copy.setValue(key, source.value(key));
    }
}

bool UpdateIniData::write(const QString &path, int version, const QString &dir, const QString &vx3dir,
                          const QString &type, const char *what)
{
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QLatin1String(kGroup));
    settings.setValue(QStringLiteral("version"), version);
    settings.setValue(QStringLiteral("dir"), dir);
    settings.setValue(QStringLiteral("vx3dir"), vx3dir);
    settings.setValue(QStringLiteral("type"), type);
    settings.endGroup();
    settings.sync();
    qDebug() << what << settings.status();
    // The status is read after the sync, so a write the file system refused, as in a folder
    // without write permission, returns false.
    return settings.status() == QSettings::NoError;
}
