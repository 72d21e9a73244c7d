// The executable-aware payload of a container for arbitrary bytes, in each format: when the
// writer accepts the bytes as executable images, the reader must rebuild exactly those bytes.
// Seeded with executables, so the inputs reach the readers' deeper paths.
#include "vxpatch/container/disanddiffreader.h"
#include "vxpatch/container/make/disanddiffwriter.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

using vxpatch::ByteSink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    for (const auto format : {vxpatch::PatchFormat::One, vxpatch::PatchFormat::Two}) {
        ByteSink payload, rebuilt;
        if (!vxpatch::MakeDisAndDiffSet(data, size, format, &payload))
            continue;
        if (!vxpatch::RebuildFromDisAndDiff(payload, format, &rebuilt) || rebuilt.Size() != size
            || std::memcmp(rebuilt.Data(), data, size) != 0)
            std::abort();
    }
    return 0;
}
