// Patches whose page hashes the applier recomputes (fuzz/sidedatafuzz.h).
#include "fuzz/sidedatafuzz.h"
#include "vxpatch/sidedata/pagehashes.h"

namespace {

// Every field of a page hash table must match, digest included, for the layout read back after
// writing to count as the same as the one first read.
bool SameTable(const vxpatch::PageHashTable &x, const vxpatch::PageHashTable &y)
{
    return x.slots == y.slots && x.codeStart == y.codeStart && x.codeLimit == y.codeLimit
           && x.pageShift == y.pageShift && x.digest == y.digest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return vxfuzz::FuzzRecomputedTables<vxpatch::PageHashKind>(
        data, size, vxpatch::PatchBodyForm::RecomputedHashes, SameTable);
}
