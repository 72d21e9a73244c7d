/*
 * Lists the executables in a buffer: the whole buffer when it is not a universal file, and
 * otherwise each slice that IdentifyExecutable accepts, with its offset, length and type.
 */
#include "vxpatch/disassemblers/make/executableelements.h"

#include "vxpatch/disassemblers/detection.h"
#include "vxpatch/disassemblers/imagebytes.h"

namespace vxpatch {

namespace {

constexpr size_t kMinUniversalSize = 4096;
constexpr uint32_t kMaxSlices = 8;
constexpr size_t kSliceEntrySize = 20;

uint32_t ReadBE32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool AddIfExecutable(const uint8_t *data, size_t offset, size_t length, PatchFormat format,
                     GrowableArray<ExecutableElement> *elements)
{
    ExecutableType type;
    size_t imageLength;
    if (IdentifyExecutable(data + offset, length, format, &type, &imageLength) != StatusOk)
        return true;
    return elements->Push({offset, imageLength, type});
}

bool IsUniversal(const uint8_t *data, size_t length)
{
    // A universal file here is at least 4096 bytes long, begins with the big-endian magic and
    // lists 1 to 8 slices.
    if (length < kMinUniversalSize || ReadBE32(data) != 0xCAFEBABE)
        return false;
    const uint32_t count = ReadBE32(data + 4);
    return count >= 1 && count <= kMaxSlices;
}

bool Overlaps(const GrowableArray<ExecutableElement> &accepted, size_t offset, size_t size)
{
    for (const ExecutableElement &slice : accepted) {
        // Half-open ranges overlap when each starts before the other ends.
        if (offset < slice.offset + slice.length && slice.offset < offset + size)
            return true;
    }
    return false;
}

} // namespace

bool FindExecutableElements(const uint8_t *data, size_t length, PatchFormat format,
                            GrowableArray<ExecutableElement> *elements)
{
    elements->Truncate(0);
    if (!IsUniversal(data, length))
        return AddIfExecutable(data, 0, length, format, elements);
    // Slices are kept whole while checking overlaps: an image shorter than its slice still
    // owns the slice's bytes.
    GrowableArray<ExecutableElement> slices;
    const uint32_t count = ReadBE32(data + 4);
    for (uint32_t i = 0; i < count; ++i) {
        // At most 8 entries of 20 bytes after the 8-byte head end by byte 168, inside the 4096
        // bytes required, so the entries are read without a check.
        const uint8_t *entry = data + 8 + i * kSliceEntrySize;
        const uint32_t offset = ReadBE32(entry + 8);
        const uint32_t size = ReadBE32(entry + 12);
        // Empty slices, slices past the end of the file and slices overlapping an accepted one are
        // skipped.
        if (size == 0 || !FitsIn(offset, size, length) || Overlaps(slices, offset, size))
            continue;
        const size_t before = elements->Size();
        if (!AddIfExecutable(data, offset, size, format, elements))
            return false;
        // Only slices that yielded an executable count for later overlap checks.
        if (elements->Size() > before && !slices.Push({offset, size, EXE_UNKNOWN}))
            return false;
    }
    return true;
}

} // namespace vxpatch
