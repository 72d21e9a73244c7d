/*
 * Checks and opens input files through POSIX calls, and builds the quoted, errno-based messages
 * the tool prints when a file fails. CheckReadable opens and fstats the path first, so Open can
 * accept a zero-byte file without mapping it.
 */
#include "inputfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vxtool {

namespace {

std::string cannotRead(const std::string &path, int error)
{
    return "cannot read " + Quoted(path) + ": " + std::strerror(error);
}

} // namespace

bool CheckReadable(const std::string &path, std::string *error, bool *empty)
{
    // Opened, not only looked at, so that a file without read permission is caught here.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    const bool known = descriptor >= 0 && ::fstat(descriptor, &info) == 0;
    // errno is saved before close can change it; when open failed, fstat never ran, so errno still
    // holds open's reason.
    const int reason = errno;
    if (descriptor >= 0)
        ::close(descriptor);
    if (!known) {
        *error = cannotRead(path, reason);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        *error = S_ISDIR(info.st_mode) ? cannotRead(path, EISDIR)
                                       : "cannot read " + Quoted(path) + ": not a regular file";
        return false;
    }
    // `empty` is optional, and callers that pass no pointer only learn whether the file is
    // readable.
    if (empty != nullptr)
        *empty = info.st_size == 0;
    return true;
}

bool InputFile::Open(const std::string &path, std::string *error)
{
    bool empty = false;
    if (!CheckReadable(path, error, &empty))
        return false;
    // A zero-byte file returns true without mapping m_File; only a non-empty file is mapped.
    if (empty || m_File.Open(path.c_str()))
        return true;
    *error = cannotRead(path, errno);
    return false;
}

std::string Quoted(const std::string &path)
{
    return "'" + path + "'";
}

std::string CannotWrite(const std::string &path, int error)
{
    return "cannot write " + Quoted(path) + ": " + std::strerror(error);
}

} // namespace vxtool
