// Page hashes that a format-2 patch leaves out of the new file and the applier recomputes.
// A code signature keeps a digest of every page of the code it signs, so every changed page
// also changes 20 or 32 bytes of signature that no diff can predict: on a point release of a
// signed arm64 library they are more than half the patch. The maker makes the patch between
// the two files with those slots zeroed (in the old file too, so that the diff sees equal
// bytes there) and records where they are; the applier zeroes the old file's slots the same
// way, applies the rest of the patch, and writes the digests of the new file's own pages
// back. The maker uses this only for slots it found equal to the digests of their pages,
// and the patch's target checksum still checks the whole result.
//
// Layout, after the header's form field: the zeroed old ranges (zeroedranges.h); unsigned
// varint count of hash tables, then per table the offset of its first slot, the offset of the
// first byte it hashes, the number of bytes it hashes (all unsigned varints), the log2 of its
// page size (one byte) and its digest type (one byte, as the signature names it).
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/sidedata/pagedigest.h"
#include "vxpatch/sidedata/zeroedranges.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// The slots of one code directory of the new file. Slot i holds the digest of the bytes
// [codeStart + i * page, codeStart + min((i + 1) * page, codeLimit)).
struct PageHashTable {
    uint32_t slots;
    uint32_t codeStart;
    uint32_t codeLimit;
    uint8_t pageShift;
    PageDigest digest;
};

uint64_t PageHashSlotCount(const PageHashTable &table);
// Bytes of the new file the table's slots take.
uint64_t PageHashSlotBytes(const PageHashTable &table);

class RecomputedHashes {
public:
    ZeroedRanges &OldRanges() { return m_OldRanges; }
    GrowableArray<PageHashTable> &Tables() { return m_Tables; }
    const ZeroedRanges &OldRanges() const { return m_OldRanges; }
    const GrowableArray<PageHashTable> &Tables() const { return m_Tables; }
    bool Empty() const { return m_OldRanges.Empty() && m_Tables.Empty(); }

    // StatusBadHeader for a layout that cannot be read or tables that could overwrite each
    // other's slots or the pages they hash (the result would depend on their order).
    Status Read(ByteSource *source);
    // Old ranges must be in file order without overlap; false when they are not, or when the
    // tables are not as Read accepts them.
    bool Write(ByteSink *sink) const;

    // Zeroes the old ranges of the old file's copy in place; StatusBadBase when a range lies
    // outside it.
    Status ZeroOld(uint8_t *data, size_t size) const;
    // Zeroes every table's slots; StatusBadBase when one lies outside `size` bytes.
    Status ZeroSlots(uint8_t *data, size_t size) const;
    // Writes every table's digests; StatusBadBase when a table lies outside `size` bytes.
    Status Recompute(uint8_t *data, size_t size) const;

private:
    bool TablesApart() const;

    ZeroedRanges m_OldRanges;
    GrowableArray<PageHashTable> m_Tables;
};

} // namespace vxpatch
