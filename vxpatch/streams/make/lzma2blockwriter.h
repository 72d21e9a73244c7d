// Writing LZMA2 blocks, the making side only: the updater never compresses, so the encoder
// and its memory stay out of the program users run. Measuring what each part of a block's
// data costs lives here too, since it must run the encoder exactly as writing does.
#pragma once

#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Appends one block holding the bytes, laid out as ReadLzma2Block reads it. A `dictionaryLimit` other than
// 0 caps the dictionary the size of the data would choose: the encoder needs about eleven
// bytes per dictionary byte, which data with only local repeats does not repay.
bool WriteLzma2Block(const uint8_t *data, size_t length, ByteSink *sink, size_t dictionaryLimit = 0);

// The compressed bytes each part of `data` adds to the block WriteLzma2Block writes of it with
// the same `dictionaryLimit`. The encoder runs with the same settings and is flushed at the
// end of every part, so a part's figure is what its bytes cost after all the bytes before
// them. Each flush costs a few bytes of its own, so the figures add up to somewhat more than
// the block's data; chunk headers are not counted. `ends` are the ends of the parts,
// ascending, the last one `length`; `bytes` receives one figure per part.
bool MeasureLzma2Parts(const uint8_t *data, size_t length, const GrowableArray<size_t> &ends,
                       GrowableArray<size_t> *bytes, size_t dictionaryLimit = 0);

// The bytes of raw LZMA2 data (after a block's properties and size) by what they carry.
struct Lzma2Chunks {
    size_t framing = 0; // chunk headers and the end marker
    size_t payload = 0; // the chunks' compressed or stored data
    bool ended = false; // the end marker was found
};

// Walks the chunks up to the end marker or the end of the bytes. False when a chunk is not
// valid, runs past the bytes, or bytes follow the end marker.
bool CountLzma2Chunks(const uint8_t *data, size_t length, Lzma2Chunks *chunks);

} // namespace vxpatch
