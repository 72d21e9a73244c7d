// The rewrite form of a format-2 patch: the new file as one LZMA2 block whose coder starts
// with the old file in its window. For a release rebuilt through and through, where the
// element programs share little, the compressor's own matching against the old bytes beats
// the diffs; applying it costs one decompression, with the old file (or its last part, as
// large as the block's dictionary) as the window it starts with.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Appends the new file to the empty sink `result`. StatusStreamError for a block that does
// not decode, StatusStreamNotConsumed when bytes follow it.
Status ApplyRewriteForm(const uint8_t *oldData, size_t oldSize, ByteSource *body,
                        ByteSink *result);

} // namespace vxpatch
