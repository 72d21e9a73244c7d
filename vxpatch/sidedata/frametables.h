// Frame search tables (framesearch.h) that a format-2 patch leaves out of the new file and the
// applier derives from the file's frame section. When code moves, most start addresses in the
// table move with it, by amounts that differ from function to function, and a diff pays for
// nearly every pair: on a minor release of a Rust library that is a quarter of the patch. The
// maker zeroes the tables in both files, makes the patch between the copies and records where
// the tables are; the applier zeroes the old file the same way, applies the rest and writes
// each table anew. The maker uses this only for tables it found equal to what the applier
// would write, and the patch's target checksum still checks the whole result.
//
// Layout of a table (recomputedtables.h gives the rest), as unsigned varints: the offset of
// its first pair, the number of pairs, the address the pairs are relative to, the offset,
// length and address of its frame section; then one byte, the width of an absolute address
// (4 or 8). Addresses are their low 32 bits.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/sidedata/filespan.h"
#include "vxpatch/sidedata/framesearch.h"
#include "vxpatch/sidedata/recomputedtables.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

struct FrameSearchTable {
    uint32_t pairs;       // file offset of the first pair
    uint32_t count;       // pairs, each 8 bytes
    uint32_t base;        // the address they are relative to
    uint32_t frames;      // file offset of the frame section
    uint32_t frameLength;
    uint32_t frameAddress;
    uint8_t pointerSize;
};

uint64_t FrameSearchTableBytes(const FrameSearchTable &table);

// The pairs the table's frame section in `data` gives; false when they are not as many as the
// table holds, or when memory runs out. The table and its section lie inside `data`.
bool DeriveFrameSearchEntries(const uint8_t *data, const FrameSearchTable &table,
                              GrowableArray<FrameSearchEntry> *entries);

// What the list of frame search tables holds of each (tablelist.h, recomputedtables.h).
struct FrameTableKind {
    using Table = FrameSearchTable;

    // A file holds an image or a few; the bound keeps the check that tables stay apart cheap
    // whatever a patch claims.
    static constexpr uint32_t kMaxTables = 64;

    static bool ReadTable(ByteSource *source, FrameSearchTable *table);
    static bool WriteTable(const FrameSearchTable &table, ByteSink *sink);
    // The pairs, derived from the frame section.
    static FileSpan Written(const FrameSearchTable &table);
    static FileSpan Derived(const FrameSearchTable &table);
    static Status Recompute(const FrameSearchTable &table, uint8_t *data);
};

extern template class RecomputedTables<FrameTableKind>;
using RecomputedFrameTables = RecomputedTables<FrameTableKind>;

} // namespace vxpatch
