/*
 * Decodes the new file as one LZMA2 block primed with the old file, and fails if body bytes remain
 * after the block.
 */
#include "vxpatch/ensemble/rewriteform.h"

#include "vxpatch/streams/lzma2block.h"

namespace vxpatch {

Status ApplyRewriteForm(const uint8_t *oldData, size_t oldSize, ByteSource *body,
                        ByteSink *result)
{
    if (!ReadLzma2BlockWithDictionary(body, oldData, oldSize, result))
        return StatusStreamError;
    return body->IsConsumed() ? StatusOk : StatusStreamNotConsumed;
}

} // namespace vxpatch
