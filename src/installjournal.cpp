#include "installjournal.h"

#include "disksync.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QObject>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>


namespace {

const QByteArray kHeader = "VXJOURNAL 1";
const char kFileName[] = "install.journal";

QByteArray encode(const QString &path)
{
    return QUrl::toPercentEncoding(path);
}

QString decode(const QByteArray &field)
{
    return QUrl::fromPercentEncoding(field);
}

QByteArray entryLine(const RollbackData &r)
{
    switch (r.m_Op) {
    case FILE_RENAME:
        return "R " + encode(r.m_OldPath) + ' ' + encode(r.m_Path);
    case FILE_CREATE:
        return "C " + encode(r.m_Path);
    default:
        return "D " + encode(r.m_Path);
    }
}

// Reads one R, C or D entry; false for anything else.
bool parseEntry(const QList<QByteArray> &fields, RollbackData *record)
{
    if (fields.size() == 3 && fields[0] == "R") {
        *record = RollbackData(FILE_RENAME, decode(fields[1]), decode(fields[2]));
        return true;
    }
    if (fields.size() == 2 && (fields[0] == "C" || fields[0] == "D")) {
        *record = RollbackData(fields[0] == "C" ? FILE_CREATE : DIR_CREATE, decode(fields[1]));
        return true;
    }
    return false;
}

bool sameRecord(const RollbackData &a, const RollbackData &b)
{
    return a.m_Op == b.m_Op && a.m_Path == b.m_Path && a.m_OldPath == b.m_OldPath;
}

struct Journal {
    bool valid = false;
    bool complete = false;
    RollbackDataList pending;  // oldest first
};

// The install writes clean paths only. A path with "." or ".." parts is no record of ours, and
// the letters of such a path do not say where it leads: past a link inside the installation,
// "a/link/../../x" lands outside it while its cleaned form still starts with the install folder.
bool inside(const QString &path, const QString &dir)
{
    const QString root = QDir::cleanPath(dir) + QLatin1Char('/');
    return QDir::cleanPath(path) == path && path.startsWith(root);
}

bool entryInside(const RollbackData &r, const QString &installDir)
{
    return inside(r.m_Path, installDir) && (r.m_Op != FILE_RENAME || inside(r.m_OldPath, installDir));
}

Journal readJournal(const QString &path)
{
    Journal journal;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return journal;
    QList<QByteArray> lines = file.readAll().split('\n');
    lines.removeLast();  // empty after a complete last line, cut off otherwise
    // The first line is written before any change is made: a journal cut off before its line
    // end was complete records nothing, so there is nothing to undo.
    if (lines.isEmpty()) {
        journal.valid = true;
        return journal;
    }
    if (lines.takeFirst() != kHeader)
        return journal;
    for (const QByteArray &line : qAsConst(lines)) {
        QList<QByteArray> fields = line.split(' ');
        RollbackData record(FILE_CREATE, QString());
        if (fields.size() == 1 && fields[0] == "E") {
            journal.complete = true;
        } else if (parseEntry(fields, &record)) {
            journal.pending.append(record);
        } else if (fields.size() > 1 && fields.takeFirst() == "U" && parseEntry(fields, &record)) {
            for (int i = journal.pending.size() - 1; i >= 0; --i) {
                if (sameRecord(journal.pending[i], record)) {
                    journal.pending.removeAt(i);
                    break;
                }
            }
        } else {
            return journal;
        }
    }
    journal.valid = true;
    return journal;
}

// A created file whose set-aside original is no longer aside but back in its place is the
// original: its creation was undone while the undo could not be noted. So is one that is
// still the same file as its set-aside name: the new file never took its place.
bool originalIsBack(const RollbackDataList &older, const QString &path)
{
    for (const RollbackData &r : older) {
        if (r.m_Op == FILE_RENAME && r.m_OldPath == path)
            return !RollbackData::entryExists(r.m_Path) || RollbackData::sameEntry(r.m_Path, path);
    }
    return false;
}

// The patch engine writes a file under a partial name beside it and renames it into place
// once complete; a kill in between leaves the partial, which only the entry of the file it
// was to become accounts for.
void removePartials(const QString &path)
{
    const QFileInfo info(path);
    const QString prefix = info.fileName() + QLatin1String(".vxpart-");
    const QDir dir = info.dir();
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(prefix))
            qDebug() << "Journal undo: removed partial" << name << QFile::remove(dir.filePath(name));
    }
}

// The undo of one entry that may never have happened.
bool undoEntry(const RollbackDataList &older, const RollbackData &record, QObject *notify)
{
    const QString &changed = record.m_Path;
    if (record.m_Op == FILE_CREATE)
        removePartials(changed);
    if (!RollbackData::entryExists(changed) || (record.m_Op == FILE_CREATE && originalIsBack(older, changed))) {
        qDebug() << "Journal undo: nothing to undo for" << record.m_Op << record.m_OldPath << changed;
        return true;
    }
    const bool ok = record.rollback(notify);
    qDebug() << "Journal undo" << record.m_Op << record.m_OldPath << changed << ok;
    return ok;
}

// Keeps exactly the entries still to undo, replacing the journal in one step.
bool rewrite(const QString &path, const RollbackDataList &left)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(kHeader + '\n');
    for (const RollbackData &r : left)
        file.write(entryLine(r) + '\n');
    return file.commit();
}

void removeSetAside(const RollbackDataList &pending)
{
    for (const RollbackData &r : pending) {
        if (r.m_Op == FILE_RENAME && RollbackData::entryExists(r.m_Path))
            qDebug() << "Journal: removed replaced original" << r.m_Path << QFile::remove(r.m_Path);
    }
}

} // namespace

QString InstallJournal::pathFor(const QString &sessionDir)
{
    return sessionDir + QLatin1Char('/') + QLatin1String(kFileName);
}

bool InstallJournal::create(const QString &sessionDir)
{
    m_File.close();
    m_File.setFileName(pathFor(sessionDir));
    if (!m_File.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return false;
    const bool ok = writeLine(kHeader);
    DiskSync::folder(QFileInfo(m_File.fileName()).path());
    return ok;
}

bool InstallJournal::isOpen() const
{
    return m_File.isOpen();
}

bool InstallJournal::recordChange(const RollbackData &record)
{
    return writeLine(entryLine(record));
}

bool InstallJournal::noteUndone(const RollbackData &record)
{
    return writeLine("U " + entryLine(record));
}

bool InstallJournal::markComplete()
{
    return writeLine("E");
}

bool InstallJournal::rollback(RollbackDataList &list, QObject *notify)
{
    bool allUndone = true;
    while (!list.isEmpty()) {
        const RollbackData record = list.takeLast();
        if (record.rollback(notify))
            noteUndone(record);
        else
            allUndone = false;
    }
    return allUndone;
}

bool InstallJournal::discard()
{
    return !m_File.fileName().isEmpty() && m_File.remove();
}

bool InstallJournal::writeLine(const QByteArray &line)
{
    const QByteArray bytes = line + '\n';
    return m_File.isOpen() && m_File.write(bytes) == bytes.size() && DiskSync::descriptor(m_File.handle());
}

bool InstallJournal::belongsTo(const QString &sessionDir, const QString &installDir)
{
    const Journal journal = readJournal(pathFor(sessionDir));
    return journal.valid && !journal.pending.isEmpty()
        && std::all_of(journal.pending.cbegin(), journal.pending.cend(),
                       [&](const RollbackData &r) { return entryInside(r, installDir); });
}

InstallJournal::Recovery InstallJournal::recover(const QString &sessionDir,
                                                 const QString &installDir, QObject *notify)
{
    const QString path = pathFor(sessionDir);
    if (!QFile::exists(path))
        return RECOVERY_NOTHING;
    const Journal journal = readJournal(path);
    const bool trusted = std::all_of(journal.pending.cbegin(), journal.pending.cend(),
                                     [&](const RollbackData &r) { return entryInside(r, installDir); });
    if (!journal.valid || !trusted) {
        qDebug() << "Journal unreadable or naming paths outside" << installDir << ", kept:" << path;
        RollbackData::message(notify, QObject::tr("The install journal %1 cannot be used and was left as it is").arg(path));
        return RECOVERY_FAILED;
    }
    if (journal.complete) {
        removeSetAside(journal.pending);
        QFile::remove(path);
        return RECOVERY_FINISHED;
    }
    if (journal.pending.isEmpty()) {
        QFile::remove(path);
        return RECOVERY_NOTHING;
    }
    qDebug() << "Undoing an interrupted install from" << path;
    RollbackDataList older = journal.pending;
    RollbackDataList left;
    while (!older.isEmpty()) {
        const RollbackData record = older.takeLast();
        if (!undoEntry(older, record, notify))
            left.prepend(record);
    }
    if (left.isEmpty()) {
        QFile::remove(path);
        RollbackData::message(notify, QObject::tr("An interrupted update was undone"));
        return RECOVERY_UNDONE;
    }
    rewrite(path, left);
    RollbackData::message(notify, QObject::tr("An interrupted update could not be undone completely; "
                                              "the next start tries again"));
    return RECOVERY_FAILED;
}
