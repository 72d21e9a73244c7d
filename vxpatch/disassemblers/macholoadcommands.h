// Walking the load commands of a Mach-O image, shared by the Mach-O readers. Every offset in
// the commands is untrusted: a command's head must lie in the image before its size is read,
// and the whole command before it is handed on.
#pragma once

#include "vxpatch/disassemblers/imagebytes.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Calls `visit(type, command, size)` for each of `count` commands after the header, in
// order, while it returns true. False when a command does not fit, with `*failure` set to
// the reason, or when `visit` returned false, with `*failure` left as it was.
template <typename Visit>
bool WalkLoadCommands(const uint8_t *image, size_t length, size_t headerSize, uint32_t count,
                      const char **failure, Visit visit)
{
    uint64_t offset = headerSize;
    for (uint32_t i = 0; i < count; ++i) {
        if (!FitsIn(offset, 8, length)) {
            *failure = "file to small in load commands";
            return false;
        }
        const uint8_t *command = image + offset;
        const uint32_t size = ReadLE32(command + 4);
        if (!FitsIn(offset, size, length)) {
            *failure = "file to small in load commands";
            return false;
        }
        // A command shorter than its own head would have the walk stand still for up to
        // 2^32 commands.
        if (size < 8) {
            *failure = "load command too small";
            return false;
        }
        if (!visit(ReadLE32(command), command, size))
            return false;
        offset += size;
    }
    return true;
}

} // namespace vxpatch
