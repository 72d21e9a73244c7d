// Where the bytes of an ensemble patch go, for those working on the maker: per part of the
// patch (header, framing, each element's program diff by table, the final diff) its bytes
// before compression and its share of the compressed file. The body is one LZMA2 block, so a
// part's share is measured by compressing the body again with a flush after every part and
// then scaling those figures to the block as written; the figures add up to the patch's size
// exactly. What the maker decided comes from its own report, never from a second copy of
// its rules.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

enum class PatchPart {
    Header,              // magic, version, checksums and size prediction
    BlockFraming,        // the body block's properties and size, and the LZMA2 chunk headers
    StreamHeaders,       // the body's stream-set header and the diffs' method, size and lengths
    TransformationList,  // the elements' kinds and ranges in the old file
    ParameterCorrection, // the diff of the elements' parameters
    ProgramFraming,      // stream-set headers within the set of new programs
    ProgramControl,      // element correction: triples, by the element whose bytes they start in
    ProgramMatched,      // element correction: difference bytes against the old programs
    ProgramExtra,        // element correction: bytes found in no old program
    FinalControl,        // final diff: triples
    FinalReformed,       // final diff: difference bytes over re-assembled elements
    FinalMatched,        // final diff: difference bytes against the old file
    FinalExtra,          // final diff: bytes found nowhere in the old file
    WholeFileForm,       // the body of a copies or rewrite form
};

constexpr size_t kNoElement = SIZE_MAX;

struct PatchPartBytes {
    PatchPart part;
    // For the program parts: the kept element, counted among the kept ones in file order.
    size_t element = kNoElement;
    // For ProgramMatched and ProgramExtra: the program's stream (EncodedStream).
    size_t table = 0;
    size_t raw = 0;        // bytes before compression (the header and framing as stored)
    size_t compressed = 0; // bytes of the patch file
};

struct PatchBreakdown {
    size_t size = 0;
    // In the order of the patch; the compressed bytes add up to `size`.
    GrowableArray<PatchPartBytes> parts;
};

// Breaks down `patch`, which MakeEnsemblePatch returned along with `report`. StatusBadHeader
// when the patch is not one the report describes; StatusGeneralError when memory runs out.
Status BreakDownPatch(const uint8_t *patch, size_t size, const MakeReport &report,
                      PatchBreakdown *out);

} // namespace vxpatch
