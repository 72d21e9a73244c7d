// Stream sets: up to ten streams behind one header of lengths. Formats keep unlike data
// (addresses, opcodes, literal bytes) in separate streams, which compress and diff better
// than one interleaved stream.
#pragma once

#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Magic of a stream-set header.
constexpr uint32_t kStreamSetMagic = 20090218;
// Most streams a set can carry.
constexpr size_t kMaxStreams = 10;

// Streams read out of one buffer: a set header of lengths followed by the streams. The views
// point into the parsed bytes, which must outlive the set.
class ByteSourceSet {
public:
    ByteSourceSet() = default;
    ByteSourceSet(const ByteSourceSet &) = delete;
    ByteSourceSet &operator=(const ByteSourceSet &) = delete;

    // On failure the set is left as it was.
    bool Parse(const uint8_t *data, size_t length);
    // Parses the bytes left in `source` without advancing it.
    bool ParseRemaining(const ByteSource &source);
    // Reads a set written by ByteSinkSet::WriteNested out of this set's streams.
    bool ReadNested(ByteSourceSet *nested);
    bool AllConsumed() const;

    size_t Count() const { return m_Count; }
    // Stream `index`, or null when it is not below Count().
    ByteSource *Stream(size_t index) { return index < m_Count ? &m_Streams[index] : nullptr; }

private:
    size_t m_Count = kMaxStreams;
    ByteSource m_Streams[kMaxStreams];
};

// Streams being written, combined into one buffer at the end.
class ByteSinkSet {
public:
    ByteSinkSet() = default;
    ByteSinkSet(const ByteSinkSet &) = delete;
    ByteSinkSet &operator=(const ByteSinkSet &) = delete;

    // Lowers the number of streams the set announces; only before anything is written.
    bool SetCount(size_t count);
    size_t Count() const { return m_Count; }
    ByteSink *Stream(size_t index) { return index < m_Count ? &m_Streams[index] : nullptr; }

    // Appends the header and the streams to `sink`, emptying the streams.
    bool Combine(ByteSink *sink);
    // Moves the streams of `nested` into this set's streams behind a small header of lengths
    // in stream 0.
    bool WriteNested(ByteSinkSet *nested);

private:
    size_t m_Count = kMaxStreams;
    ByteSink m_Streams[kMaxStreams];
};

} // namespace vxpatch
