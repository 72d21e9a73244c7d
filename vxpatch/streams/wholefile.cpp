/*
 * Writes result files: ReplaceWholeFile writes a uniquely named file beside the target and renames
 * it over the target only once every byte is written and the file closed, while WriteWholeFile
 * writes the target directly through stdio.
 */
#include "vxpatch/streams/wholefile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vxpatch {

namespace {

// A name beside `path` that no other call of this process uses; O_EXCL guards against
// other processes.
std::string temporaryNameFor(const oschar *path)
{
    // Atomic, so threads writing results at once still get distinct names.
    static std::atomic<unsigned> counter{0};
    return std::string(path) + ".vxpart-" + std::to_string(::getpid()) + "-"
        + std::to_string(counter++);
}

bool writeAll(int descriptor, const uint8_t *data, size_t length)
{
    while (length != 0) {
        const ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        // Partial writes advance and loop; a write of zero bytes counts as failure, which keeps
        // the loop from spinning forever.
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

bool ReplaceWholeFile(const oschar *path, const void *data, size_t length)
{
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; attempt < 16 && descriptor < 0; ++attempt) {
        temporary = temporaryNameFor(path);
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name clash is retried, up to 16 times; any other error ends the call.
        if (descriptor < 0 && errno != EEXIST)
            return false;
    }
    if (descriptor < 0)
        return false;
    bool ok = writeAll(descriptor, static_cast<const uint8_t *>(data), length);
    // errno is saved at each failing step because close and unlink may overwrite it before it is
    // restored below.
    int reason = errno;
    if (::close(descriptor) != 0 && ok) {
        reason = errno;
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), path) != 0) {
        reason = errno;
        ok = false;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        errno = reason;
    }
    return ok;
}

size_t WriteWholeFile(const oschar *path, const void *data, size_t length)
{
    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr)
        return kWriteFailed;
    // For no bytes fwrite is skipped and 0 is returned, which equals length and so counts as
    // success.
    size_t written = length != 0 ? std::fwrite(data, 1, length, file) : 0;
    // Buffered bytes are only known to be on disk once the close succeeded.
    if (std::fclose(file) != 0)
        written = kWriteFailed;
    return written;
}

} // namespace vxpatch
