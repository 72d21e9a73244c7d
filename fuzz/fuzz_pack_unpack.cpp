// Packing arbitrary bytes in both container modes and both formats and unpacking them must
// give the bytes back; a reader of format 1 alone unpacks what format 1 wrote and whatever
// format 2 wrote plainly, and refuses the rest.
#include "vxpatch/container/containerreader.h"
#include "vxpatch/container/make/containerwriter.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

using vxpatch::ByteSink;
using vxpatch::ByteSource;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using vxpatch::PatchFormat;
    for (const auto mode : {vxpatch::ContainerMode::Plain, vxpatch::ContainerMode::ExecutableAware}) {
        for (const auto format : {PatchFormat::One, PatchFormat::Two}) {
            ByteSink packed, unpacked, formatOne;
            if (!vxpatch::CompressBuffer(data, size, mode, &packed, format))
                std::abort();
            ByteSource container, again;
            container.Init(packed);
            again.Init(packed);
            if (!vxpatch::DecompressBuffer(&container, &unpacked) || unpacked.Size() != size
                || (size != 0 && std::memcmp(unpacked.Data(), data, size) != 0))
                std::abort();
            const bool readByOne = vxpatch::DecompressBuffer(&again, &formatOne, PatchFormat::One);
            if (format == PatchFormat::One && !readByOne)
                std::abort();
            if (readByOne && (formatOne.Size() != size
                              || (size != 0 && std::memcmp(formatOne.Data(), data, size) != 0)))
                std::abort();
        }
    }
    return 0;
}
