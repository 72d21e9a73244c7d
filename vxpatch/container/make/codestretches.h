// Where the code of a file's executable images lies and which branch conversion fits it:
// the executable sections of each image, as its own headers list them. The headers only
// guide the writer; the container stores the stretches themselves, so the reader never
// parses an executable and a header this walk misreads costs size, not correctness.
#pragma once

#include "vxpatch/container/branchconversion.h"
#include "vxpatch/disassemblers/make/executableelements.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Appends the code stretches of `element`, an image inside `data`, in file order. False only
// when out of memory; an image whose kind has no conversion or whose sections cannot be
// read adds nothing.
bool FindCodeStretches(const uint8_t *data, const ExecutableElement &element,
                       GrowableArray<CodeStretch> *stretches);

} // namespace vxpatch
