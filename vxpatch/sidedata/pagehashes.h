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
// Layout of a table (recomputedtables.h gives the rest): the offset of its first slot, the
// offset of the first byte it hashes, the number of bytes it hashes (all unsigned varints),
// the log2 of its page size (one byte) and its digest type (one byte, as the signature names
// it).
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/sidedata/filespan.h"
#include "vxpatch/sidedata/pagedigest.h"
#include "vxpatch/sidedata/recomputedtables.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"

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
// Writes the digest that slot `index` of the table holds, of the pages in `data`, to `out`.
void ComputePageHash(const PageHashTable &table, const uint8_t *data, uint64_t index,
                     uint8_t *out);

// What the list of page hash tables holds of each (tablelist.h, recomputedtables.h).
struct PageHashKind {
    using Table = PageHashTable;

    // A universal file holds a few slices and a signature a few directories; the bound keeps
    // the check that tables stay apart cheap whatever a patch claims.
    static constexpr uint32_t kMaxTables = 64;

    static bool ReadTable(ByteSource *source, PageHashTable *table);
    static bool WriteTable(const PageHashTable &table, ByteSink *sink);
    // The slots, derived from the pages they hash.
    static FileSpan Written(const PageHashTable &table);
    static FileSpan Derived(const PageHashTable &table);
    static Status Recompute(const PageHashTable &table, uint8_t *data);
};

extern template class RecomputedTables<PageHashKind>;
using RecomputedHashes = RecomputedTables<PageHashKind>;

} // namespace vxpatch
