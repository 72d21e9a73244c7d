/*
 * Reads and writes stream sets: a varint magic, a stream count and one varint length per stream,
 * then the streams' bytes back to back. ByteSinkSet collects streams and Combine lays them out;
 * ByteSourceSet::Parse hands out views into the parsed bytes. WriteNested stores an inner set
 * inside an outer one with its lengths in outer stream 0, and ReadNested takes the inner streams
 * back out in the same order.
 */
#include "vxpatch/streams/streamset.h"


namespace vxpatch {

bool ByteSourceSet::Parse(const uint8_t *data, size_t length)
{
    ByteSource header;
    header.Init(data, length);
    uint32_t magic, count;
    if (!header.ReadVarint(&magic) || magic != kStreamSetMagic)
        return false;
    if (!header.ReadVarint(&count) || count > kMaxStreams)
        return false;
    uint32_t lengths[kMaxStreams];
    // Summed in 64 bits, so ten lengths of up to 32 bits each cannot wrap.
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!header.ReadVarint(&lengths[i]))
            return false;
        total += lengths[i];
    }
    // The lengths must cover the rest exactly: with lengths 5 and 7, exactly 12 bytes must follow
    // the header, so each TakeSubstream below has its bytes.
    if (total != header.Remaining())
        return false;
    for (uint32_t i = 0; i < count; ++i)
        header.TakeSubstream(lengths[i], &m_Streams[i]);
    for (size_t i = count; i < kMaxStreams; ++i)
        m_Streams[i].Init(nullptr, 0);
    m_Count = count;
    return true;
}

bool ByteSourceSet::ParseRemaining(const ByteSource &source)
{
    return Parse(source.Position(), source.Remaining());
}

bool ByteSourceSet::ReadNested(ByteSourceSet *nested)
{
    ByteSource *header = Stream(0);
    uint32_t used;
    if (header == nullptr || !header->ReadVarint(&used) || used > kMaxStreams)
        return false;
    uint32_t lengths[kMaxStreams];
    for (uint32_t i = 0; i < used; ++i) {
        if (!header->ReadVarint(&lengths[i]))
            return false;
    }
    // Stream 0's share starts right after the lengths just read, because WriteNested appends inner
    // stream 0 behind that header.
    for (uint32_t i = 0; i < used; ++i) {
        ByteSource *stream = Stream(i);
        if (stream == nullptr || !stream->TakeSubstream(lengths[i], &nested->m_Streams[i]))
            return false;
    }
    return true;
}

bool ByteSourceSet::AllConsumed() const
{
    for (size_t i = 0; i < m_Count; ++i) {
        if (!m_Streams[i].IsConsumed())
            return false;
    }
    return true;
}

bool ByteSinkSet::SetCount(size_t count)
{
    if (count > kMaxStreams)
        return false;
    for (const ByteSink &stream : m_Streams) {
        if (stream.Size() != 0)
            return false;
    }
    m_Count = count;
    return true;
}

bool ByteSinkSet::Combine(ByteSink *sink)
{
    ByteSink header;
    header.WriteVarint(kStreamSetMagic);
    header.WriteSizeVarint(m_Count);
    size_t total = 0;
    for (size_t i = 0; i < m_Count; ++i) {
        header.WriteSizeVarint(m_Streams[i].Size());
        total += m_Streams[i].Size();
    }
    // Reserving the whole result first means the appends below need not grow the sink; one
    // IsFailed check covers every header write, since a failed sink stays failed.
    if (header.IsFailed() || !sink->Reserve(sink->Size() + header.Size() + total)
        || !sink->AppendAndRelease(&header))
        return false;
    for (size_t i = 0; i < m_Count; ++i) {
        if (!sink->AppendAndRelease(&m_Streams[i]))
            return false;
    }
    return true;
}

bool ByteSinkSet::WriteNested(ByteSinkSet *nested)
{
    size_t used = 0;
    // Only streams up to the last non-empty one are announced: with inner streams 0 and 3 written,
    // used is 4 and streams 1 and 2 get length 0.
    for (size_t i = 0; i < kMaxStreams; ++i) {
        if (nested->m_Streams[i].Size() != 0)
            used = i + 1;
    }
    if (m_Count == 0 || used > m_Count)
        return false;
    ByteSink &header = m_Streams[0];
    header.WriteSizeVarint(used);
    for (size_t i = 0; i < used; ++i)
        header.WriteSizeVarint(nested->m_Streams[i].Size());
    if (header.IsFailed())
        return false;
    for (size_t i = 0; i < used; ++i) {
        if (!m_Streams[i].AppendAndRelease(&nested->m_Streams[i]))
            return false;
    }
    return true;
}

} // namespace vxpatch
