// The work lists of one update, built from the signed product ini against the installed
// files and consumed by the download, install and command steps. Plain value records: they
// are filled on a pool thread into lists private to the parsing task and handed over whole
// on the GUI thread, so no list is ever shared between threads.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One file to fetch into the session temp dir.
struct DownloadEntry {
    QString section;  // also the server sub-folder the file lies in
    QString name;     // relative to the section on the server, to m_TempDir locally
    QString hash;     // expected SHA-512, hex
    quint64 size = 0;
    // A binary patch: one that fails its digest is dropped, and the file it was for is
    // installed from its whole delivered form instead.
    bool patch = false;
};

// One file to install.
struct ReplaceEntry {
    // How the final file comes from what was delivered. The updater's install, its own
    // assembly in step one and the release check all ask here, so they cannot disagree.
    enum class Production {
        DELIVERED,  // a line of two fields: the delivered file is the final file
        UNPACKED,   // the delivered file is a packed form of the final file
        PATCHED,    // a chosen patch makes it from the installed version
    };

    QString section;
    QString name;        // the delivered file in m_TempDir
    QString hash;        // SHA-512 of the final file; empty when delivered as is
    quint64 size = 0;
    QString targetName;  // final relative path; empty when the delivered file is final
    QString patchName;   // chosen binary patch in m_TempDir; empty for a whole file
    // The delivered file `name` as the file line gives it, for installing the file whole
    // when its patch cannot be used.
    QString deliveredHash;
    quint64 deliveredSize = 0;

    Production production() const;
    // Where the final file goes, relative to the install dir.
    QString targetPath() const;
    // Where step one leaves it, relative to the temp dir: a file delivered as it is stays
    // where its download put it.
    QString assembledPath() const;
};

struct DeleteEntry {
    QString path;  // relative to the install dir
    bool recursive = false;
};

struct InstallCommand {
    QString program;  // relative to m_TempDir
    QStringList arguments;
    bool required = true;
};

struct UpdateLists {
    QList<DownloadEntry> downloads;
    QList<ReplaceEntry> replacements;
    QList<DeleteEntry> deletions;
    QList<InstallCommand> preInstall;
    QList<InstallCommand> postInstall;

    void clear();
};
