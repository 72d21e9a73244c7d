// Arbitrary bytes as a frame section (framesearch.h): a byte whose low bit picks the width of
// an absolute address, the section's address and the table's base (4 bytes each), then the
// section. Whatever the bytes, the reader stays inside them and within its limit, and the
// pairs it gives are sorted and name records inside the section.
#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/sidedata/framesearch.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    const vxpatch::FrameSection section{data + 9, size - 9, vxpatch::ReadLE32(data + 1),
                                        static_cast<uint8_t>(data[0] & 1 ? 8 : 4),
                                        vxpatch::ReadLE32(data + 5)};
    const size_t limit = data[0] >> 1;
    vxpatch::GrowableArray<vxpatch::FrameSearchEntry> entries;
    if (!vxpatch::FindFrameSearchEntries(section, limit, &entries))
        return 0;
    if (entries.Size() > limit)
        std::abort();
    for (size_t i = 0; i < entries.Size(); ++i) {
        const uint32_t offset = entries[i].entry + section.tableBase - section.address;
        if (offset >= section.length
            || (i > 0 && static_cast<int32_t>(entries[i - 1].start) > static_cast<int32_t>(entries[i].start)))
            std::abort();
    }
    return 0;
}
