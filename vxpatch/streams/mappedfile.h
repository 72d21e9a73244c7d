// Input files mapped read-only rather than copied: inputs can be large, and a mapping reads
// them in place and lets pages already read go back to the system.
#pragma once

#include "vxpatch/streams/oschar.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Read-only shared mapping of a whole input file, so inputs are read in place, not copied.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    // `limit` 0 maps the whole file; `accessHint` 0 normal, 1 sequential, 2 random.
    // An empty file cannot be mapped. Fails when a view is already open.
    bool Open(const oschar *path, size_t limit = 0, int accessHint = 0);
    void Close();
    bool IsValid() const { return m_View != nullptr; }
    // Drops the view's pages from memory; the view stays valid and reads fault them back in
    // from the file. For a caller that has copied what it still needs.
    void DropResidentPages() const;

    const uint8_t *Data() const { return m_View; }
    size_t Length() const { return m_ViewLength; }
    uint64_t FileSize() const { return m_FileSize; }
    // Checked access for diagnostics; throws std::invalid_argument without a view and
    // std::out_of_range past the mapped bytes.
    uint8_t At(size_t index) const;

private:
    uint64_t m_FileSize = 0;
    size_t m_ViewLength = 0;
    int m_Descriptor = -1;
    const uint8_t *m_View = nullptr;
};

} // namespace vxpatch
