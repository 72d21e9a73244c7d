// Patches whose relative addends the applier recomputes (fuzz/sidedatafuzz.h).
#include "fuzz/sidedatafuzz.h"
#include "vxpatch/sidedata/relativeaddends.h"

namespace {

// Compares every field of a relative table, so a write-back that changes any one of them fails the
// check.
bool SameTable(const vxpatch::RelativeTable &x, const vxpatch::RelativeTable &y)
{
    return x.offset == y.offset && x.count == y.count && x.type == y.type;
}

bool SameSegment(const vxpatch::FileSegment &x, const vxpatch::FileSegment &y)
{
    return x.address == y.address && x.offset == y.offset && x.size == y.size;
}

// Two addend layouts match when old tables, tables and segments agree in size and pairwise in
// order; FuzzSideData aborts when a layout that was read, written and read again fails this.
bool SameAddends(const vxpatch::RecomputedAddends &a, const vxpatch::RecomputedAddends &b)
{
    return vxfuzz::SameList(a.OldTables(), b.OldTables(), SameTable)
           && vxfuzz::SameList(a.Tables(), b.Tables(), SameTable)
           && vxfuzz::SameList(a.Segments(), b.Segments(), SameSegment);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return vxfuzz::FuzzSideData<vxpatch::RecomputedAddends>(
        data, size, vxpatch::PatchBodyForm::RecomputedAddends, SameAddends);
}
