// Writing LZMA2 blocks, the making side only: liblzma's raw LZMA2 encoder at level 9 with a
// dictionary no larger than the input needs, and the properties byte that names it.
#include "vxpatch/streams/make/lzma2blockwriter.h"

#include "vxpatch/base/enginelog.h"

#include <lzma.h>

#include <algorithm>
#include <cstdint>

namespace vxpatch {

namespace {

constexpr uint32_t kSmallestDictionary = LZMA_DICT_SIZE_MIN;
constexpr uint32_t kLevel9Dictionary = 64u << 20;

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

// Level 9 with the dictionary the data needs; `properties` receives the block's properties
// byte, LZMA2's own one-byte dictionary property.
bool openEncoder(size_t length, size_t dictionaryLimit, lzma_stream *stream, uint8_t *properties)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 9)) {
        LogError("Error Lzma2Enc_SetProps");
        return false;
    }
    options.dict_size = encoderDictionary(dictionaryLimit != 0 ? std::min(length, dictionaryLimit) : length);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (length > UINT32_MAX || lzma_properties_encode(&filters[0], properties) != LZMA_OK
        || lzma_raw_encoder(stream, filters) != LZMA_OK) {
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

bool WriteLzma2Block(const uint8_t *data, size_t length, ByteSink *sink, size_t dictionaryLimit)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    uint8_t properties;
    if (!openEncoder(length, dictionaryLimit, &stream, &properties))
        return false;
    stream.next_in = data;
    stream.avail_in = length;
    const size_t start = sink->Size();
    const bool ok = sink->Reserve(start + length / 4 + 4096) && sink->WriteBytes(&properties, 1)
        && sink->WriteSizeVarint(length) && encodeStream(&stream, LZMA_FINISH, sink);
    lzma_end(&stream);
    if (!ok) {
        sink->Truncate(start);
        LogError("Error Lzma2Enc_Encode");
    }
    return ok;
}

bool MeasureLzma2Parts(const uint8_t *data, size_t length, const GrowableArray<size_t> &ends,
                       GrowableArray<size_t> *bytes, size_t dictionaryLimit)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    uint8_t properties;
    if (!openEncoder(length, dictionaryLimit, &stream, &properties))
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
