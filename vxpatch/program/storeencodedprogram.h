// Encoded programs in stream sets: storing the tables, loading them back, and reading them
// in place for assembly. Patches and containers carry programs in this form, so every
// reader checks each table to be complete before it is used.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/streams/streamset.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// StatusOk, or StatusStreamError when a write failed.
Status StoreEncodedProgram(const EncodedProgram &program, ByteSinkSet *sinks);
// The same for every table but the copy bytes, whose stream is left alone.
Status StoreEncodedTables(const EncodedProgram &program, ByteSinkSet *sinks);

// Reads a program stored by StoreEncodedProgram from a parsed set, replacing the tables of
// `out`. StatusOk, or StatusDeserializationFailed for a set with fewer than nine streams, a
// truncated table, or bytes left over in streams 0 to 8.
Status LoadEncodedProgram(ByteSourceSet *sources, EncodedProgram *out);

// A stored program read without copying its tables out of the set: the address tables,
// which assembly reads at random, in memory; every other table as a view of its varints
// (or bytes), already checked to be complete. Assembling from it needs a fraction of the
// memory of a loaded program and gives the same bytes and statuses.
struct StoredTable {
    const uint8_t *values = nullptr;
    size_t count = 0;  // values in the table
    size_t length = 0; // bytes they take
};

struct StoredProgram {
    uint64_t imageBase = 0;
    GrowableArray<uint32_t> abs32Rvas;
    GrowableArray<uint32_t> rel32Rvas;
    StoredTable origins, ops, copyCounts, abs32Ix, rel32Ix;
    StoredTable copyBytes; // raw bytes, not varints
};

// Reads what LoadEncodedProgram reads and fails where it fails, with the same status. The
// set's bytes must outlive `out`.
Status ReadStoredProgram(ByteSourceSet *sources, StoredProgram *out);

} // namespace vxpatch
