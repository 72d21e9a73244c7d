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

// The same for a block whose coder starts with `dictionary` already in its window, as the
// rewrite form of a patch has it: the block's matches may reach back into those bytes. Only
// the last bytes of `dictionary` that fit the block's dictionary size are used, as the
// writer does (PresetDictionary).
bool ReadLzma2BlockWithDictionary(ByteSource *source, const uint8_t *dictionary,
                                  size_t dictionaryLength, ByteSink *sink);

// The dictionary size a block's properties byte names (0 to 40); 0 for a larger byte.
uint64_t Lzma2DictionarySize(uint8_t properties);

// The part of `dictionary` a coder with a dictionary of `dictionarySize` bytes starts with:
// its last bytes, as many as fit.
size_t PresetDictionaryLength(size_t dictionaryLength, uint64_t dictionarySize);

} // namespace vxpatch
