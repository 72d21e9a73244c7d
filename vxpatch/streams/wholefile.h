// Writing a result file in one go. Results are written only once they are complete, so a
// failed step never leaves a partial file behind.
#pragma once

#include "vxpatch/streams/oschar.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Returned by WriteWholeFile when the file could not be created or closed: an empty result
// must not pass for a successful write of nothing.
constexpr size_t kWriteFailed = SIZE_MAX;

// Creates or truncates `path` and writes all bytes; returns the number of bytes written.
// Any result other than `length` is a failure.
size_t WriteWholeFile(const oschar *path, const void *data, size_t length);

// Writes the bytes to a new file beside `path` and renames it over `path`, so `path` holds
// either its former content or all the new bytes, never a part of them. On false, errno
// holds the reason of the step that failed.
bool ReplaceWholeFile(const oschar *path, const void *data, size_t length);

} // namespace vxpatch
