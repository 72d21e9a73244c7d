/*
 * Checks the delivered files of one version folder against their size and SHA-512. Each passing
 * combination of path, hash and size is remembered under a mutex, so a repeat check skips reading
 * the file.
 */
#include "sitefiles.h"

#include "checksigfunc.h"

#include <QFileInfo>

SiteFiles::SiteFiles(const QString &versionDir)
    : m_VersionDir(versionDir)
{
}

QString SiteFiles::path(const QString &section, const QString &name) const
{
    return m_VersionDir + QLatin1Char('/') + section + QLatin1Char('/') + name;
}

bool SiteFiles::check(const QString &section, const QString &name, const QString &sha512,
                      quint64 size, QString &failure)
{
    const QString file = path(section, name);
    // The key holds path, lowercased hash and size, so checking the same file against a different
    // line reads it again.
    const QString key = file + QLatin1Char('\n') + sha512.toLower() + QLatin1Char('\n')
                        + QString::number(size);
    {
        // The lock is held only around the set, so files are hashed in parallel. Two checks of the
        // same file at once may both read it.
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Passed.contains(key))
            return true;
    }
    const QString shown = section + QLatin1Char('/') + name;
    const QFileInfo info(file);
    if (!info.isFile()) {
        failure = QStringLiteral("%1 is missing").arg(shown);
        return false;
    }
    if (quint64(info.size()) != size) {
        failure = QStringLiteral("%1 has %2 bytes, its line says %3").arg(shown).arg(info.size()).arg(size);
        return false;
    }
    if (!CheckSigFunc(file, sha512).run()) {
        failure = QStringLiteral("%1 does not have the SHA-512 its line gives").arg(shown);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Passed.insert(key);
    return true;
}
