// What the end-to-end tests know of the processes a run starts, read from /proc: which ones
// belong to a scratch folder, whether one has really ended, and what it holds open.
//
// A killed process loses its executable and environment in /proc while the kernel is still
// freeing its memory, and only afterwards closes its files and so drops its locks. "Ended"
// here therefore means that every thread of it has ended: from then on it holds nothing that
// the next start of the updater could find taken.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace e2etest {
namespace processes {

// Processes whose executable lies below `root` (the updaters of both steps and the client)
// or that inherited the temp folder `root`/tmp from them (the commands and scripts they
// start). A process that is already exiting is no longer found.
QList<qint64> below(const QString &root);

// The program a process runs, without the mark of an executable replaced on disk.
QString executable(qint64 pid);
QString commandLine(qint64 pid);
// One state letter per thread ("S", "R", "T", "Z", ...); empty once the process is gone.
QByteArray threadStates(qint64 pid);
bool hasEnded(qint64 pid);

// The files, folders and sockets the process has open.
QStringList openFiles(qint64 pid);
// Every process on the machine that has `path` open, inherited descriptors included.
QList<qint64> holding(const QString &path);

} // namespace processes
} // namespace e2etest
