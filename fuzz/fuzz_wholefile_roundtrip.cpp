// The whole-file forms made from arbitrary pairs of files: the first two bytes split the rest
// into the old and the new file. The copies the maker finds, and the rewrite it compresses
// against the old file, must each give back exactly the new file.
#include "vxpatch/ensemble/copiesform.h"
#include "vxpatch/ensemble/make/copiesformmaker.h"
#include "vxpatch/ensemble/rewriteform.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

void ExpectNewFile(vxpatch::Status status, const vxpatch::ByteSink &result,
                   const uint8_t *newData, size_t newSize)
{
    if (status != vxpatch::StatusOk || result.Size() != newSize
        || (newSize != 0 && std::memcmp(result.Data(), newData, newSize) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t split = std::min<size_t>((size_t(data[0]) << 8 | data[1]), size - 2);
    const uint8_t *oldData = data + 2, *newData = data + 2 + split;
    const size_t oldSize = split, newSize = size - 2 - split;

    vxpatch::ByteSink copies, fromCopies;
    if (!vxpatch::MakeCopiesBody(oldData, oldSize, newData, newSize, &copies))
        std::abort();
    vxpatch::ByteSource body;
    body.Init(copies);
    ExpectNewFile(vxpatch::ApplyCopiesForm(oldData, oldSize, &body, &fromCopies), fromCopies,
                  newData, newSize);

    vxpatch::ByteSink rewrite, fromRewrite;
    if (!vxpatch::WriteLzma2BlockWithDictionary(oldData, oldSize, newData, newSize, &rewrite))
        std::abort();
    body.Init(rewrite);
    ExpectNewFile(vxpatch::ApplyRewriteForm(oldData, oldSize, &body, &fromRewrite), fromRewrite,
                  newData, newSize);
    return 0;
}
