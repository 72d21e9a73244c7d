// Making the copies form of a format-2 patch (copiesform.h): runs of the new file found in
// the old one become copies, everything else literal bytes. Files that differ in one place
// are read straight off their common start and end; files that differ in several places are
// matched through a binary diff, whose approximate matches are cut into exact copies and the
// bytes that differ.
#pragma once

#include "vxpatch/streams/bytesink.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Appends to `body` the copies form of the new bytes, its records stored or compressed,
// whichever is smaller. False when memory runs out or an input is beyond what a diff can
// address.
bool MakeCopiesBody(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                    size_t newSize, ByteSink *body);

} // namespace vxpatch
