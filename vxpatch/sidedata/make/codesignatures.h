// Finding the page hashes of the code signatures in a Mach-O file, thin or universal, for
// the patch maker. Each slice's LC_CODE_SIGNATURE command names a blob of directories (the
// signature's fields are big-endian, unlike the rest of the file); each code directory holds
// one digest per page of the slice up to its code limit. Anything the maker does not
// understand (scattered hashing, limits beyond 32 bits, digests it cannot compute) is
// simply not found: its bytes stay in the patch as they are.
#pragma once

#include "vxpatch/sidedata/make/foundtables.h"
#include "vxpatch/sidedata/pagehashes.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Appends the page hash tables of the file's code directories, in file order. False only
// when memory runs out.
bool FindPageHashTables(const uint8_t *data, size_t size, FoundTables which,
                        GrowableArray<PageHashTable> *tables);

// What a patch from `oldData` to `newData` recomputes: the verified tables of the new file,
// and the slots of every table of the old file as zeroed ranges. Leaves `hashes` empty when
// the new file has no verified table. False only when memory runs out.
bool PlanRecomputedHashes(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                          size_t newSize, RecomputedHashes *hashes);

} // namespace vxpatch
