// Frame search tables (framesearch.h) that a format-2 patch leaves out of the new file and the
// applier derives from the file's frame section. When code moves, most start addresses in the
// table move with it, by amounts that differ from function to function, and a diff pays for
// nearly every pair: on a minor release of a Rust library that is a quarter of the patch. The
// maker zeroes the tables in both files, makes the patch between the copies and records where
// the tables are; the applier zeroes the old file the same way, applies the rest and writes
// each table anew. The maker uses this only for tables it found equal to what the applier
// would write, and the patch's target checksum still checks the whole result.
//
// Layout, after the header's form field: the zeroed old ranges (zeroedranges.h); unsigned
// varint count of tables, then per table, as unsigned varints, the offset of its first pair,
// the number of pairs, the address the pairs are relative to, the offset, length and address
// of its frame section; then one byte, the width of an absolute address (4 or 8). Addresses
// are their low 32 bits.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/sidedata/zeroedranges.h"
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

class RecomputedFrameTables {
public:
    ZeroedRanges &OldRanges() { return m_OldRanges; }
    GrowableArray<FrameSearchTable> &Tables() { return m_Tables; }
    const ZeroedRanges &OldRanges() const { return m_OldRanges; }
    const GrowableArray<FrameSearchTable> &Tables() const { return m_Tables; }
    bool Empty() const { return m_OldRanges.Empty() && m_Tables.Empty(); }

    // StatusBadHeader for a layout that cannot be read or tables that could overwrite each
    // other or the frame sections they are derived from (the result would depend on their
    // order).
    Status Read(ByteSource *source);
    // False when the ranges or tables are not as Read accepts them.
    bool Write(ByteSink *sink) const;

    // Zeroes the old ranges of the old file's copy in place; StatusBadBase when a range lies
    // outside it.
    Status ZeroOld(uint8_t *data, size_t size) const;
    // Zeroes every table's pairs; StatusBadBase when one lies outside `size` bytes.
    Status ZeroSlots(uint8_t *data, size_t size) const;
    // Writes every table from its frame section; StatusBadBase when a table or section lies
    // outside `size` bytes, StatusBadCrc when a section does not give as many pairs as its
    // table holds (the file made is not the one the patch was made for).
    Status Recompute(uint8_t *data, size_t size) const;

private:
    bool TablesApart() const;

    ZeroedRanges m_OldRanges;
    GrowableArray<FrameSearchTable> m_Tables;
};

} // namespace vxpatch
