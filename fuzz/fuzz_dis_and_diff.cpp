// The executable-aware payload of a container from arbitrary bytes, without the LZMA2 layer
// around it, so mutations reach the stored programs and the diff directly.
#include "vxpatch/container/disanddiffreader.h"

#include <cstdlib>
#include <initializer_list>

using vxpatch::ByteSink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ByteSink payload;
    if (!payload.WriteBytes(data, size))
        std::abort();
    for (const auto format : {vxpatch::PatchFormat::One, vxpatch::PatchFormat::Two}) {
        ByteSink result;
        vxpatch::RebuildFromDisAndDiff(payload, format, &result);
    }
    return 0;
}
