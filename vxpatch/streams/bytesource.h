// Read cursor over bytes the engine does not own: every format the engine reads is parsed
// through it. Reads report failure as a result value, because the engine runs on worker
// threads of the updater where neither an exception nor an abort on a bad input is acceptable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxpatch {

class ByteSink;

// Read cursor over a view of bytes. Every read checks the bytes left and advances only on
// success, so a failed read leaves the cursor where it was.
class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource &) = delete;
    ByteSource &operator=(const ByteSource &) = delete;

    void Init(const uint8_t *data, size_t length);
    // The sink must outlive the view and must not grow while it is read.
    void Init(const ByteSink &sink);

    bool ReadBytes(void *destination, size_t count);
    bool ReadVarint(uint32_t *value);
    bool ReadSignedVarint(int32_t *value);
    bool Skip(size_t count);
    // `out` becomes a view of the next `count` bytes, which this source then steps over.
    bool TakeSubstream(size_t count, ByteSource *out);

    size_t Remaining() const { return static_cast<size_t>(m_End - m_Current); }
    const uint8_t *Position() const { return m_Current; }
    bool IsConsumed() const { return m_Current == m_End; }

private:
    const uint8_t *m_Start = nullptr;
    const uint8_t *m_End = nullptr;
    const uint8_t *m_Current = nullptr;
};

} // namespace vxpatch
