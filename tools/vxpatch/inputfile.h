// The files the tool reads and writes, and how it speaks of them when they fail. An input is
// mapped read-only; an empty file cannot be mapped, yet it is a valid input (an empty old or
// new file of a diff), so it reads as zero bytes. A failure names the file in quotes and
// gives the system's reason, as users know it from other command-line tools.
#pragma once

#include "vxpatch/streams/mappedfile.h"

#include <string>

namespace vxtool {

class InputFile {
public:
    // False with `error` set when the file is missing, unreadable or not a regular file.
    bool Open(const std::string &path, std::string *error);

    const uint8_t *Data() const { return m_File.Data(); }
    size_t Length() const { return m_File.Length(); }

private:
    vxpatch::MappedFile m_File;
};

// True when `path` is a regular file this process can read; else false with `error` set
// ("cannot read 'x': No such file or directory"). `empty` tells a file of zero bytes.
bool CheckReadable(const std::string &path, std::string *error, bool *empty = nullptr);

// "'path'": how every message names a file.
std::string Quoted(const std::string &path);

// "cannot write 'path': " and the system's reason for the errno value `error`.
std::string CannotWrite(const std::string &path, int error);

} // namespace vxtool
