// Reading LZMA2 blocks, the compressed unit of every engine format. A damaged block ends in
// a failed read, never in a partial result handed on as complete.
#pragma once

#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"

namespace vxpatch {

// LZMA2 block: properties byte (dictionary size), unsigned varint of the unpacked size, then
// the raw LZMA2 chunks up to their end marker. Reading appends exactly the unpacked size to
// the sink and advances the source past the end marker; on failure the sink keeps what it
// held and the source does not move.
bool ReadLzma2Block(ByteSource *source, ByteSink *sink);

} // namespace vxpatch
