// The search table that a frame header (.eh_frame_hdr) keeps for the unwinder: one pair per
// frame description entry of the .eh_frame section, the address of the first instruction the
// entry covers and the address of the entry, both as 32-bit offsets from the header, sorted by
// the first. Every pair follows from .eh_frame alone, and every function that moves changes
// its pair, so the applier derives the table rather than a patch carrying it.
//
// The section is read the way the unwinder reads it: length-prefixed records (64-bit lengths
// too), a common entry (CIE) naming in its augmentation how its descriptions encode their
// start address, and descriptions (FDE) pointing back at their CIE. Start addresses absolute
// or relative to their own field, in any fixed width, are understood; anything else is
// refused, since a table built from a guess would be wrong.
#pragma once

#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// One pair of the table: offsets from the header's address, modulo 2^32.
struct FrameSearchEntry {
    uint32_t start;
    uint32_t entry;
};

// Where a frame section lies and how the table is based.
struct FrameSection {
    const uint8_t *data;
    size_t length;
    uint32_t address;     // of the section's first byte (low 32 bits)
    uint8_t pointerSize;  // 4 or 8: the width of an absolute address
    uint32_t tableBase;   // the header's address (low 32 bits)
};

// Appends the pairs of every description in the section, sorted as the table holds them (by
// start address, as a signed offset from the header). False when a record runs past the
// section, a description names no common entry before it or an encoding is not understood,
// when more than `limit` descriptions are found, or when memory runs out.
bool FindFrameSearchEntries(const FrameSection &section, size_t limit,
                            GrowableArray<FrameSearchEntry> *entries);

} // namespace vxpatch
