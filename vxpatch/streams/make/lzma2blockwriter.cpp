// Writing LZMA2 blocks with liblzma's raw LZMA2 encoder, at level 9 unless told otherwise, a
// dictionary no larger than the input needs, and the properties byte that names it. A block that compresses only
// its runs is put together from stored chunks and the chunks of separate encoder runs, each
// given the run's value as preset dictionary so that it leaves the dictionary as it is.
#include "vxpatch/streams/make/lzma2blockwriter.h"

#include "vxpatch/base/enginelog.h"
#include "vxpatch/streams/lzma2block.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace vxpatch {

namespace {

constexpr uint32_t kSmallestDictionary = LZMA_DICT_SIZE_MIN;
constexpr uint32_t kLevel9Dictionary = 64u << 20;
constexpr uint8_t kEndMarker = 0x00;
// The match finder's search depth at xz's extreme presets.
constexpr uint32_t kDeepSearch = 512;
// Bytes of a run per repeated chunk. A short chunk keeps the one copy the outer coder pays for
// small (under twenty bytes), a long one needs fewer repeats; this balances the two.
constexpr size_t kRunPiece = 1024;
// Runs shorter than this are stored like any other bytes: the enclosing compressor codes a
// short run in a few bytes anyway.
constexpr size_t kRepeatableRun = 64 * 1024;
constexpr size_t kStoredChunk = 64 * 1024;
constexpr uint8_t kStoredResettingDictionary = 0x01;
constexpr uint8_t kStored = 0x02;
// Data up to this size is small enough to be compressed with every usual choice of literal
// and position bits; in a small block the coder's learning weighs most, and fewer contexts
// learn faster.
constexpr size_t kSmallBlock = 64 * 1024;

uint32_t encoderDictionary(size_t length)
{
    // As small as the input allows: the encoder's memory grows about tenfold with it.
    for (uint32_t size = kSmallestDictionary; size < kLevel9Dictionary; size *= 2) {
        if (length <= size)
            return size;
        if (length <= size + size / 2)
            return size + size / 2;
    }
    return kLevel9Dictionary;
}

// Runs the encoder over its pending input with `action` until it reports that all of it
// is out.
bool encodeStream(lzma_stream *stream, lzma_action action, ByteSink *sink)
{
    for (;;) {
        if (sink->SpareCapacity() == 0 && sink->Extend(std::max<size_t>(sink->Capacity(), 4096)) == nullptr)
            return false;
        stream->next_out = sink->SpareSpace();
        stream->avail_out = sink->SpareCapacity();
        const lzma_ret ret = lzma_code(stream, action);
        sink->Commit(static_cast<size_t>(stream->next_out - sink->SpareSpace()));
        if (ret == LZMA_STREAM_END)
            return true;
        if (ret != LZMA_OK)
            return false;
    }
}

// Appends the chunks of one encoder run over the bytes, without the end marker. The
// `presetLength` bytes at `preset` are what the decoder's dictionary already holds: with any,
// the chunks leave the dictionary as it is (else the block's first chunk resets it).
bool EncodeChunks(lzma_options_lzma options, const uint8_t *data, size_t length,
                  const uint8_t *preset, size_t presetLength, ByteSink *sink)
{
    options.preset_dict = presetLength != 0 ? preset : nullptr;
    options.preset_dict_size = static_cast<uint32_t>(presetLength);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return false;
    stream.next_in = data;
    stream.avail_in = length;
    const bool ok = encodeStream(&stream, LZMA_FINISH, sink);
    lzma_end(&stream);
    if (!ok || sink->Size() == 0 || sink->Data()[sink->Size() - 1] != kEndMarker)
        return false;
    sink->Truncate(sink->Size() - 1);
    return true;
}

// Appends the bytes as stored chunks; the first chunk of a block resets the dictionary.
bool StoreChunks(const uint8_t *data, size_t length, bool first, ByteSink *sink)
{
    for (size_t at = 0; at < length; at += kStoredChunk, first = false) {
        const size_t size = std::min(length - at, kStoredChunk);
        const uint8_t header[3] = {first ? kStoredResettingDictionary : kStored,
                                   static_cast<uint8_t>((size - 1) >> 8),
                                   static_cast<uint8_t>(size - 1)};
        if (!sink->WriteBytes(header, sizeof(header)) || !sink->WriteBytes(data + at, size))
            return false;
    }
    return true;
}

// Length of the run of one value starting at `at`.
size_t RunLength(const uint8_t *data, size_t length, size_t at)
{
    size_t end = at + 1;
    while (end < length && data[end] == data[at])
        ++end;
    return end - at;
}

// Stores the bytes, each long run as a chain of pieces. A run's first byte, and as many more
// as leave a whole number of pieces, are stored with the bytes before it; each piece then
// sees only that byte of its dictionary, so all pieces of a value encode alike.
bool StoreWithRepeatableRuns(const lzma_options_lzma &options, const uint8_t *data,
                             size_t length, ByteSink *sink)
{
    size_t stored = 0;
    for (size_t at = 0; at < length;) {
        const size_t run = RunLength(data, length, at);
        if (run < kRepeatableRun) {
            at += run;
            continue;
        }
        const size_t head = 1 + (run - 1) % kRunPiece;
        ByteSink piece;
        if (!StoreChunks(data + stored, at + head - stored, stored == 0, sink)
            || !EncodeChunks(options, data + at + head, kRunPiece, data + at + head - 1, 1,
                             &piece))
            return false;
        for (size_t covered = head; covered < run; covered += kRunPiece) {
            if (!sink->WriteBytes(piece.Data(), piece.Size()))
                return false;
        }
        at += run;
        stored = at;
    }
    return StoreChunks(data + stored, length - stored, stored == 0, sink);
}

// The encoder's options for `length` bytes written with `settings`; `properties` receives
// the block's properties byte, LZMA2's own one-byte dictionary property.
bool EncoderOptions(size_t length, const Lzma2Settings &settings, lzma_options_lzma *options,
                    uint8_t *properties)
{
    if (settings.level > 9 || lzma_lzma_preset(options, settings.level)) {
        LogError("Error Lzma2Enc_SetProps");
        return false;
    }
    options->dict_size = encoderDictionary(
        settings.dictionaryLimit != 0 ? std::min(length, settings.dictionaryLimit) : length);
    options->lc = settings.literalContextBits;
    options->lp = settings.literalPositionBits;
    options->pb = settings.positionBits;
    if (settings.niceLength != 0)
        options->nice_len = settings.niceLength;
    if (settings.searchDepth != 0)
        options->depth = settings.searchDepth;
    const lzma_filter filter = {LZMA_FILTER_LZMA2, options};
    if (length > UINT32_MAX || options->lc + options->lp > LZMA_LCLP_MAX
        || options->pb > LZMA_PB_MAX || options->nice_len < 2 || options->nice_len > kLongestMatch
        || lzma_properties_encode(&filter, properties) != LZMA_OK) {
        LogError("Error Lzma2Enc_Encode");
        return false;
    }
    return true;
}

// A block of the bytes whose coder starts with the last bytes of `dictionary` in its window.
bool WriteBlock(const uint8_t *dictionary, size_t dictionaryLength, const uint8_t *data,
                size_t length, ByteSink *sink, const Lzma2Settings &settings)
{
    lzma_options_lzma options;
    uint8_t properties;
    if (!EncoderOptions(length + dictionaryLength, settings, &options, &properties))
        return false;
    // The reader takes the window's size from the properties byte, so the writer does too.
    options.dict_size = static_cast<uint32_t>(Lzma2DictionarySize(properties));
    const size_t preset = PresetDictionaryLength(dictionaryLength, options.dict_size);
    if (!sink->Reserve(sink->Size() + length / 4 + 4096) || !sink->WriteBytes(&properties, 1)
        || !sink->WriteSizeVarint(length)) {
        LogError("Error Lzma2Enc_Encode");
        return false;
    }
    const bool encoded = settings.compressRunsOnly
                             ? StoreWithRepeatableRuns(options, data, length, sink)
                             : length == 0
                                   || EncodeChunks(options, data, length,
                                                   dictionary + (dictionaryLength - preset),
                                                   preset, sink);
    if (!encoded || !sink->WriteBytes(&kEndMarker, 1)) {
        LogError("Error Lzma2Enc_Encode");
        return false;
    }
    return true;
}

size_t bigEndian16(const uint8_t *p)
{
    return (size_t(p[0]) << 8 | p[1]) + 1;
}

} // namespace

Lzma2Settings WeighingEveryMatch()
{
    Lzma2Settings settings;
    settings.niceLength = kLongestMatch;
    settings.searchDepth = kDeepSearch;
    return settings;
}

size_t BytesInRepeatableRuns(const uint8_t *data, size_t length)
{
    size_t total = 0;
    for (size_t at = 0; at < length;) {
        const size_t run = RunLength(data, length, at);
        total += run >= kRepeatableRun ? run : 0;
        at += run;
    }
    return total;
}

bool WriteSmallestLzma2Block(const uint8_t *data, size_t length, ByteSink *sink,
                             const Lzma2Settings &settings)
{
    if (length > kSmallBlock)
        return WriteLzma2Block(data, length, sink, settings);
    ByteSink best;
    for (uint8_t lc : {0, 1, 3}) {
        for (uint8_t lp : {0, 2}) {
            for (uint8_t pb : {0, 2}) {
                if (lc + lp > LZMA_LCLP_MAX)
                    continue;
                Lzma2Settings tried = settings;
                tried.literalContextBits = lc;
                tried.literalPositionBits = lp;
                tried.positionBits = pb;
                ByteSink block;
                if (!WriteLzma2Block(data, length, &block, tried))
                    return false;
                if (best.Size() == 0 || block.Size() < best.Size())
                    best = std::move(block);
            }
        }
    }
    return sink->AppendAndRelease(&best);
}

bool WriteLzma2Block(const uint8_t *data, size_t length, ByteSink *sink,
                     const Lzma2Settings &settings)
{
    return WriteLzma2BlockWithDictionary(nullptr, 0, data, length, sink, settings);
}

bool WriteLzma2BlockWithDictionary(const uint8_t *dictionary, size_t dictionaryLength,
                                   const uint8_t *data, size_t length, ByteSink *sink,
                                   const Lzma2Settings &settings)
{
    const size_t start = sink->Size();
    if (WriteBlock(dictionary, dictionaryLength, data, length, sink, settings))
        return true;
    sink->Truncate(start);
    return false;
}

bool MeasureLzma2Parts(const uint8_t *data, size_t length, const GrowableArray<size_t> &ends,
                       GrowableArray<size_t> *bytes, const Lzma2Settings &settings)
{
    lzma_options_lzma options;
    uint8_t properties;
    if (!EncoderOptions(length, settings, &options, &properties))
        return false;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_raw_encoder(&stream, filters) != LZMA_OK)
        return false;
    ByteSink out;
    size_t start = 0, measured = 0;
    bool ok = true;
    for (; ok && measured < ends.Size(); ++measured) {
        const size_t end = ends[measured];
        if (end < start || end > length)
            break;
        Lzma2Chunks chunks;
        out.Truncate(0);
        stream.next_in = data + start;
        stream.avail_in = end - start;
        // A flush ends the current chunk, so each part's output is whole chunks.
        ok = encodeStream(&stream, LZMA_SYNC_FLUSH, &out)
             && CountLzma2Chunks(out.Data(), out.Size(), &chunks) && bytes->Push(chunks.payload);
        start = end;
    }
    lzma_end(&stream);
    return ok && measured == ends.Size() && start == length;
}

bool CountLzma2Chunks(const uint8_t *data, size_t length, Lzma2Chunks *chunks)
{
    size_t at = 0;
    while (at < length && !chunks->ended) {
        const uint8_t control = data[at];
        size_t header, payload;
        if (control == 0x00) {
            header = 1;
            payload = 0;
            chunks->ended = true;
        } else if (control == 0x01 || control == 0x02) {
            header = 3;
            if (length - at < header)
                return false;
            payload = bigEndian16(data + at + 1);
        } else if (control >= 0x80) {
            // A state reset with new properties, or a dictionary reset, carries the properties.
            header = (control & 0x60) >= 0x40 ? 6 : 5;
            if (length - at < header)
                return false;
            payload = bigEndian16(data + at + 3);
            if (header == 6 && !chunks->haveProperties) {
                chunks->haveProperties = true;
                chunks->properties = data[at + 5];
            }
        } else {
            return false;
        }
        if (length - at - header < payload)
            return false;
        chunks->framing += header;
        chunks->payload += payload;
        at += header + payload;
    }
    return at == length;
}

} // namespace vxpatch
