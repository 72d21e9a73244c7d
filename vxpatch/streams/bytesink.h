// Growable byte buffer that never throws: everything the engine produces is written into
// one. A failed allocation leaves the sink failed rather than raising, because the engine
// runs on worker threads of the updater where an exception is not acceptable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Growable byte buffer that owns its bytes. Allocation never throws; once it fails the sink
// has dropped its bytes and stays failed, so a sequence of writes needs only one check at
// the end (any later write also returns false).
class ByteSink {
public:
    ByteSink() = default;
    ~ByteSink();
    ByteSink(ByteSink &&other) noexcept;
    ByteSink &operator=(ByteSink &&other) noexcept;
    ByteSink(const ByteSink &) = delete;
    ByteSink &operator=(const ByteSink &) = delete;

    bool WriteBytes(const void *data, size_t count);
    // Makes the capacity at least `capacity` (never less than 256 bytes when it allocates).
    bool Reserve(size_t capacity);
    bool WriteVarint(uint32_t value);
    bool WriteSignedVarint(int32_t value);
    // A size beyond 32 bits is an internal error that ends the process.
    bool WriteSizeVarint(size_t value);
    // Appends all of `other`'s bytes and then frees them; on failure `other` is unchanged.
    bool AppendAndRelease(ByteSink *other);
    // Room for `count` more bytes, growing as WriteBytes would; the bytes are written through
    // SpareSpace() and made part of the sink by Commit. Null when the sink cannot grow.
    uint8_t *Extend(size_t count);
    uint8_t *SpareSpace() { return m_Buffer + m_Length; }
    size_t SpareCapacity() const { return m_Capacity - m_Length; }
    // Adds `count` bytes already written into the spare space; false if they do not fit.
    bool Commit(size_t count);
    // Drops the bytes from `length` on; a sink never grows this way.
    void Truncate(size_t length);
    // Keeps only the `length` bytes from `offset` on, moved to the front, and gives back the
    // rest of the buffer. False, with the sink unchanged, for a range beyond the bytes written.
    bool KeepOnly(size_t offset, size_t length);
    void Release();

    const uint8_t *Data() const { return m_Buffer; }
    // For steps that finish bytes in place once the whole output is there.
    uint8_t *MutableData() { return m_Buffer; }
    size_t Size() const { return m_Length; }
    size_t Capacity() const { return m_Capacity; }
    bool IsFailed() const { return m_Failed; }

private:
    bool Grow(size_t count);
    void Fail();

    uint8_t *m_Buffer = nullptr;
    size_t m_Length = 0;
    size_t m_Capacity = 0;
    bool m_Failed = false;
};

} // namespace vxpatch
