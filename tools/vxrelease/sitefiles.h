// The delivered files of one published version folder, each checked against the line that
// names it (present, its size, its SHA-512) the way the updater checks a download. A check
// replays the same release against several installations and from several jobs at once; a
// file that passed is not read again.
#pragma once

#include <QSet>
#include <QString>

#include <mutex>

class SiteFiles
{
public:
    explicit SiteFiles(const QString &versionDir);

    QString versionDir() const { return m_VersionDir; }
    // Where the file `name` of `section` lies in the version folder.
    QString path(const QString &section, const QString &name) const;
    // False with `failure` naming the file and what is wrong with it.
    bool check(const QString &section, const QString &name, const QString &sha512, quint64 size,
               QString &failure);

private:
    QString m_VersionDir;
    std::mutex m_Lock;
    QSet<QString> m_Passed;
};
