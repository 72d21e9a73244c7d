// Brings written data and changed folders onto the disk itself, so that what the install
// journal calls done survives a power cut. On macOS fsync() reaches only the drive's cache;
// F_FULLFSYNC is what flushes that cache, and fsync() stays the fallback where a file system
// refuses it. Elsewhere fsync() is the call.
//
// The time spent here is summed for the whole process, so that the run log can say what
// durability cost an install.
#pragma once

#include <QString>

class DiskSync
{
public:
    // The contents of the file at `path`.
    static bool file(const QString &path);
    // The entries of the folder `path`: names created, renamed or removed in it.
    static bool folder(const QString &path);
    // An open descriptor's data.
    static bool descriptor(int fd);

    // Microseconds spent syncing since the process started, and how many syncs.
    static qint64 elapsedMicroseconds();
    static int count();
};
