// The final correction of an ensemble patch, made without searching where the answer is
// known. The basic-elements buffer holds every paired new element as re-assembled bytes, so
// those ranges of the new file are copied from there directly, each as one control triple
// (difference bytes all zero when assembly reproduced the element exactly). Only the bytes
// between elements are matched against the old file, and those of an element that did not
// re-assemble exactly against what it did re-assemble to, which spares sorting the whole
// basic-elements buffer (old file plus new elements) and keeps the make quick.
#pragma once

#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// A range of the new file whose re-assembled bytes lie in the basic-elements buffer. An
// element that re-assembles exactly gives ranges copied byte for byte. One that does not
// (its reader drops or cannot express some bytes) gives a single range over the whole
// element, `basicLength` bytes of the buffer that the new bytes are matched against: the
// element still carries its code, and the diff mends the few places where it went wrong.
struct ReformedRange {
    size_t newOffset;
    size_t basicOffset;
    size_t length;
    bool exact = true;
    size_t basicLength = 0; // used when not exact
};

// Appends to `out` a diff without header from `basic` to the new bytes, its body one block.
// `basic` starts with the `oldSize` bytes of the old file; `ranges` are in new-file order and
// do not overlap. False when memory runs out or an input is beyond what a diff can address.
bool MakeFinalDiff(const uint8_t *basic, size_t basicSize, size_t oldSize,
                   const uint8_t *newData, size_t newSize,
                   const GrowableArray<ReformedRange> &ranges, ByteSink *out);

} // namespace vxpatch
