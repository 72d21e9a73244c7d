// Writing LZMA2 blocks, the making side only: the updater never compresses, so the encoder
// and its memory stay out of the program users run.
#pragma once

#include "vxpatch/streams/bytesink.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Appends one block holding the bytes, laid out as ReadLzma2Block reads it. A `dictionaryLimit` other than
// 0 caps the dictionary the size of the data would choose: the encoder needs about eleven
// bytes per dictionary byte, which data with only local repeats does not repay.
bool WriteLzma2Block(const uint8_t *data, size_t length, ByteSink *sink, size_t dictionaryLimit = 0);

} // namespace vxpatch
