// Reading back a stored diff without header, the form the maker embeds in patches, triple by
// triple with the bytes each one takes. The maker reworks diffs it made (the final diff is
// spliced from a diff of the bytes between elements) and explains them, and both must read
// them the way the applier does.
#pragma once

#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

struct DiffTriple {
    int32_t diff = 0;
    int32_t extra = 0;
    int32_t seek = 0;
};

class StoredDiffReader {
public:
    // False unless the bytes start with a stored diff whose streams are all there.
    bool Open(const uint8_t *data, size_t length);
    bool Open(const ByteSink &diff) { return Open(diff.Data(), diff.Size()); }
    // The next triple; false at the end of the control stream or for negative counts.
    bool Next(DiffTriple *triple);
    // The next `count` difference or extra bytes; null when fewer are left.
    const uint8_t *TakeDiff(size_t count) { return Take(&m_Diff, count); }
    const uint8_t *TakeExtra(size_t count) { return Take(&m_Extra, count); }

    size_t NewSize() const { return m_NewSize; }
    // Where the parts lie, counted from the diff's first byte: method, size and lengths,
    // then the control, difference and extra streams back to back.
    size_t HeaderLength() const { return m_HeaderLength; }
    size_t ControlLength() const { return m_ControlLength; }
    size_t DiffLength() const { return m_DiffLength; }
    size_t ExtraLength() const { return m_ExtraLength; }
    // Control bytes read so far.
    size_t ControlRead() const { return m_ControlLength - m_Control.Remaining(); }

private:
    static const uint8_t *Take(ByteSource *source, size_t count);

    ByteSource m_Whole, m_Control, m_Diff, m_Extra;
    size_t m_NewSize = 0;
    size_t m_HeaderLength = 0, m_ControlLength = 0, m_DiffLength = 0, m_ExtraLength = 0;
};

} // namespace vxpatch
