// The content of a branch-converted container: a table of the code stretches whose fields
// were converted (branchconversion.h), then the converted file. The table goes inside the
// compressed block, where its few bytes cost almost nothing, and is read before the file so
// that no stretch is trusted before it is checked against the file's length.
#pragma once

#include "vxpatch/container/branchconversion.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/growablearray.h"

namespace vxpatch {

// Appends the table of `stretches` (in file order, not overlapping) to `out`.
bool WriteStretchTable(const GrowableArray<CodeStretch> &stretches, ByteSink *out);

// Turns the decompressed content in `content` into the file it was made from, in place.
// False, with a line logged, when the table is malformed or a stretch lies outside the file.
bool RestoreConvertedFile(ByteSink *content);

} // namespace vxpatch
