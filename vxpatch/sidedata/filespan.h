// A run of bytes of a file, for the checks every kind of side data makes before it writes:
// that a table lies inside the file, and that it cannot overwrite another table or the bytes
// a table is derived from. An empty run shares no byte with anything, so a kind whose tables
// are derived from no other part of the file names an empty run for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxpatch {

struct FileSpan {
    uint64_t start;
    uint64_t length;
};

inline bool Overlap(const FileSpan &a, const FileSpan &b)
{
    return a.length != 0 && b.length != 0 && a.start < b.start + b.length
           && b.start < a.start + a.length;
}

inline bool InsideFile(const FileSpan &span, size_t size)
{
    return span.start + span.length <= size;
}

} // namespace vxpatch
