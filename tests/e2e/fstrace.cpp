// A library of the tests' own, preloaded into the programs of a run (LD_PRELOAD), that writes
// every sync, rename, link, removal and folder creation they make, in the order made, to the
// file named by VX_FS_TRACE: one line per call, "<pid> <call> <path> [<path>]" separated by
// tabs (paths hold spaces), the synced
// file by the name its descriptor has. A write of the install journal's end record is traced
// too ("E"), so that a test can tell what reached the disk before the journal said done.
// Nothing is changed: each call goes on to the C library with its result.
//
// With VX_FS_RACE_MKDIR set, it also plays another process that wins a race: the first
// folder a program makes whose name starts with that prefix is made a moment earlier by
// "someone else", who leaves the file "taken-by-another" in it, so the program's own mkdir
// finds the folder there.
#include <cstdio>
#include <cstdlib>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

std::string descriptorPath(int fd)
{
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string("?");
}

std::string atPath(int dirfd, const char *path)
{
    if (path[0] == '/' || dirfd == AT_FDCWD)
        return path;
    return descriptorPath(dirfd) + "/" + path;
}

// The trace is opened for each line, so that it needs no state across fork and exec.
void trace(const char *call, const std::string &a, const std::string &b = std::string())
{
    const char *file = getenv("VX_FS_TRACE");
    if (!file || !*file)
        return;
    std::string line = std::to_string(getpid()) + '\t' + call + '\t' + a;
    if (!b.empty())
        line += '\t' + b;
    line += '\n';
    const int fd = int(syscall(SYS_open, file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd < 0)
        return;
    syscall(SYS_write, fd, line.data(), line.size());
    syscall(SYS_close, fd);
}

bool endsWith(const std::string &s, const char *suffix)
{
    const size_t n = strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Makes `path` first, as another process would, when it is the first of its kind.
void raceFor(const char *path, mode_t mode)
{
    static bool raced = false;
    const char *prefix = getenv("VX_FS_RACE_MKDIR");
    const char *name = strrchr(path, '/');
    name = name ? name + 1 : path;
    if (raced || !prefix || !*prefix || strncmp(name, prefix, strlen(prefix)) != 0)
        return;
    raced = true;
    if (next<int (*)(const char *, mode_t)>("mkdir")(path, mode) != 0)
        return;
    const std::string mark = std::string(path) + "/taken-by-another";
    const int fd = int(syscall(SYS_open, mark.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (fd >= 0)
        syscall(SYS_close, fd);
    trace("raced", path);
}

} // namespace

extern "C" {

int fsync(int fd)
{
    const int r = next<int (*)(int)>("fsync")(fd);
    trace("fsync", descriptorPath(fd));
    return r;
}

int fdatasync(int fd)
{
    const int r = next<int (*)(int)>("fdatasync")(fd);
    trace("fsync", descriptorPath(fd));
    return r;
}

int rename(const char *from, const char *to)
{
    const int r = next<int (*)(const char *, const char *)>("rename")(from, to);
    if (r == 0)
        trace("rename", from, to);
    return r;
}

int renameat(int fromDir, const char *from, int toDir, const char *to)
{
    const int r = next<int (*)(int, const char *, int, const char *)>("renameat")(fromDir, from, toDir, to);
    if (r == 0)
        trace("rename", atPath(fromDir, from), atPath(toDir, to));
    return r;
}

int renameat2(int fromDir, const char *from, int toDir, const char *to, unsigned flags)
{
    const int r = next<int (*)(int, const char *, int, const char *, unsigned)>("renameat2")(fromDir, from, toDir, to,
                                                                                         flags);
    if (r == 0)
        trace("rename", atPath(fromDir, from), atPath(toDir, to));
    return r;
}

int link(const char *from, const char *to)
{
    const int r = next<int (*)(const char *, const char *)>("link")(from, to);
    if (r == 0)
        trace("link", from, to);
    return r;
}

int unlink(const char *path)
{
    const int r = next<int (*)(const char *)>("unlink")(path);
    if (r == 0)
        trace("unlink", path);
    return r;
}

int unlinkat(int dir, const char *path, int flags)
{
    const int r = next<int (*)(int, const char *, int)>("unlinkat")(dir, path, flags);
    if (r == 0)
        trace((flags & AT_REMOVEDIR) ? "rmdir" : "unlink", atPath(dir, path));
    return r;
}

int mkdir(const char *path, mode_t mode)
{
    raceFor(path, mode);
    const int r = next<int (*)(const char *, mode_t)>("mkdir")(path, mode);
    if (r == 0)
        trace("mkdir", path);
    return r;
}

ssize_t write(int fd, const void *buffer, size_t count)
{
    const ssize_t r = next<ssize_t (*)(int, const void *, size_t)>("write")(fd, buffer, count);
    if (r == 2 && memcmp(buffer, "E\n", 2) == 0) {
        const std::string path = descriptorPath(fd);
        if (endsWith(path, "/install.journal"))
            trace("E", path);
    }
    return r;
}

} // extern "C"
