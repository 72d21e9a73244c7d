// A picture of a folder tree for tests that must show an operation left a tree exactly as it
// was (or made exactly the tree expected): every entry below the root with its type, mode
// bits, size, content digest, link target and, for files and links, modification time.
// Links are recorded, never followed. Folder times are left out: renaming an entry out of a
// folder and back changes the folder's time although the folder holds the same entries.
#pragma once

#include <QMap>
#include <QString>

#include <string>

namespace vxtest {

struct TreeEntry {
    char type = '?';       // 'f' file, 'd' folder, 'l' link, 'o' anything else
    unsigned mode = 0;     // permission bits, including set-id and sticky
    qint64 size = 0;
    QByteArray digest;     // SHA-256 of a file's content
    QString linkTarget;
    qint64 mtimeNs = 0;    // files and links only

    bool operator==(const TreeEntry &other) const;
};

// Relative path ("a/b/c") to entry, sorted.
using TreeSnapshot = QMap<QString, TreeEntry>;

enum class Times { Compare, Ignore };

TreeSnapshot snapshotTree(const QString &root, Times times = Times::Compare);

// One line per difference ("changed a/b: mode 0644 -> 0755"), empty when the trees match;
// a std::string, so that a test failure prints it as text.
std::string treeDifferences(const TreeSnapshot &before, const TreeSnapshot &after);

} // namespace vxtest
