// The branch-converted payload of a container (convertedfile.h): the stretch table and the
// file with the fields of its code made absolute. Made apart from the container writer, as
// it needs the readers of executable headers.
#pragma once

#include "vxpatch/base/patchformat.h"
#include "vxpatch/container/branchconversion.h"
#include "vxpatch/streams/bytesink.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Appends the payload to `out` and sets `mainCode` to the conversion of most of its code
// bytes, which decides how the payload compresses best. False when the file holds no code this conversion knows, or
// when the payload would not restore the exact file, which the writer checks itself rather
// than trusting every walk to find the same fields in converted bytes.
bool MakeConvertedPayload(const uint8_t *data, size_t length, PatchFormat format, ByteSink *out,
                          BranchCode *mainCode);

} // namespace vxpatch
