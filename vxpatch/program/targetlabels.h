// Labels for the targets of references that a reader has found before it emits them. One
// sort of all targets puts the labels in address order and gives every reference the
// number of its label, so that emitting the references looks nothing up: on an image with
// millions of references, a hash lookup per reference is a cache miss per reference.
#pragma once

#include "vxpatch/program/labelmap.h"
#include "vxpatch/streams/growablearray.h"

#include <cstdint>

namespace vxpatch {

// Fills the empty `labels` with one label per distinct value of `targets`, in address
// order, and replaces each target by the number of its label. False when memory runs out.
bool LabelTargets(GrowableArray<uint32_t> *targets, LabelMap *labels);

} // namespace vxpatch
