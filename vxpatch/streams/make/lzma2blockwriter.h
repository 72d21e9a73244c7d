// Writing LZMA2 blocks, the making side only: the updater never compresses, so the encoder
// and its memory stay out of the program users run. Everything the reader does not fix is the
// writer's to choose per block: the dictionary, the literal and position bits, and where the
// chunks begin and whether each resets the coder. Measuring what each part of a block's data
// costs lives here too, since it must run the encoder exactly as writing does.
#pragma once

#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// The longest match LZMA2 codes, and the nice length that weighs every match.
constexpr uint32_t kLongestMatch = 273;

struct Lzma2Settings {
    // liblzma's preset level (0 to 9) that the settings below refine.
    uint32_t level = 9;
    // Caps the dictionary the size of the data would choose (0: no cap): the encoder needs
    // about eleven bytes per dictionary byte, which data with only local repeats does not repay.
    size_t dictionaryLimit = 0;
    // Literal context bits, literal position bits and position bits (lc + lp at most 4, pb at
    // most 4). The chunks carry them, so the reader follows whatever the writer chose.
    uint8_t literalContextBits = 3;
    uint8_t literalPositionBits = 0;
    uint8_t positionBits = 2;
    // A match this long (up to 273) is taken without weighing the alternatives; 0 keeps the
    // level's own. Data whose matches run long, as the zero runs of a diff do, codes them as
    // cheap repeats of the last distance only when the encoder weighs every match; at level 9
    // that costs about three times the encoder's time.
    uint32_t niceLength = 0;
    // How many candidates the match finder follows per position; 0 keeps the level's own.
    // Weighing every match pays off only when the finder also looks far enough.
    uint32_t searchDepth = 0;
    // For a block that is itself stored inside data compressed once more: only long runs of
    // one byte value are coded, as chains of identical small chunks from a fresh coder state,
    // and everything else is stored for the enclosing compressor. A run coded the ordinary
    // way costs LZMA2 a byte per couple of thousand bytes of run, however often it recurs; as
    // a chain of identical chunks it costs the enclosing compressor next to nothing. This is
    // what keeps the patch of an unchanged file small.
    bool compressRunsOnly = false;
};

// Level 9 weighing every match, with the match finder looking as far as xz -9e has it look:
// for data whose matches run long, a percent or two smaller than level 9 for about the
// same time.
Lzma2Settings WeighingEveryMatch();

// Bytes of `data` in runs long enough for `compressRunsOnly` to code them as chunks.
size_t BytesInRepeatableRuns(const uint8_t *data, size_t length);

// Appends one block holding the bytes, laid out as ReadLzma2Block reads it. False, with the
// sink as it was, when the settings are out of range or the encoder fails.
bool WriteLzma2Block(const uint8_t *data, size_t length, ByteSink *sink,
                     const Lzma2Settings &settings = {});

// The same for a block whose coder starts with the last bytes of `dictionary` in its window,
// as many as the block's dictionary holds; the dictionary is sized for both the preset and
// the data. ReadLzma2BlockWithDictionary reads it with the same `dictionary`.
bool WriteLzma2BlockWithDictionary(const uint8_t *dictionary, size_t dictionaryLength,
                                   const uint8_t *data, size_t length, ByteSink *sink,
                                   const Lzma2Settings &settings = {});

// The same, for data of a few kilobytes tried with several literal and position bits and the
// smallest block kept; larger data is written with `settings` as they are.
bool WriteSmallestLzma2Block(const uint8_t *data, size_t length, ByteSink *sink,
                             const Lzma2Settings &settings = {});

// The compressed bytes each part of `data` adds to the block WriteLzma2Block writes of it with
// the same `settings` (all but `compressRunsOnly`). The encoder is flushed at the
// end of every part, so a part's figure is what its bytes cost after all the bytes before
// them. Each flush costs a few bytes of its own, so the figures add up to somewhat more than
// the block's data; chunk headers are not counted. `ends` are the ends of the parts,
// ascending, the last one `length`; `bytes` receives one figure per part.
bool MeasureLzma2Parts(const uint8_t *data, size_t length, const GrowableArray<size_t> &ends,
                       GrowableArray<size_t> *bytes, const Lzma2Settings &settings = {});

// The bytes of raw LZMA2 data (after a block's properties and size) by what they carry.
struct Lzma2Chunks {
    size_t framing = 0; // chunk headers and the end marker
    size_t payload = 0; // the chunks' compressed or stored data
    bool ended = false; // the end marker was found
    // The literal and position bits of the first chunk that carries them.
    bool haveProperties = false;
    uint8_t properties = 0;
};

// Walks the chunks up to the end marker or the end of the bytes. False when a chunk is not
// valid, runs past the bytes, or bytes follow the end marker.
bool CountLzma2Chunks(const uint8_t *data, size_t length, Lzma2Chunks *chunks);

} // namespace vxpatch
