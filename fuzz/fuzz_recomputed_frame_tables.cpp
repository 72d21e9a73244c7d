// Patches whose frame search tables the applier recomputes (fuzz/sidedatafuzz.h).
#include "fuzz/sidedatafuzz.h"
#include "vxpatch/sidedata/frametables.h"

namespace {

// Compares all seven fields of a frame search table; FuzzRecomputedTables applies it to each table
// in order, after the zeroed old ranges, to check that a layout writes back as read.
bool SameTable(const vxpatch::FrameSearchTable &x, const vxpatch::FrameSearchTable &y)
{
    return x.pairs == y.pairs && x.count == y.count && x.base == y.base && x.frames == y.frames
           && x.frameLength == y.frameLength && x.frameAddress == y.frameAddress
           && x.pointerSize == y.pointerSize;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return vxfuzz::FuzzRecomputedTables<vxpatch::FrameTableKind>(
        data, size, vxpatch::PatchBodyForm::RecomputedFrameTables, SameTable);
}
