// The content of a branch-converted container from arbitrary bytes: restoring either fails
// or gives a file no longer than the content, and never reads or writes outside it.
#include "vxpatch/container/convertedfile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vxpatch::ByteSink content;
    if (!content.WriteBytes(data, size))
        return 0;
    if (vxpatch::RestoreConvertedFile(&content) && content.Size() > size)
        std::abort();
    return 0;
}
