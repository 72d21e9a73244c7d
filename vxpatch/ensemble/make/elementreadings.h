// The second way the maker reads elements whose images an older kind of the same format also
// reads. The x86-64 ELF reader of pointer slots makes most patches smaller, but where little
// code moved, its pointers add more labels than they save; so the maker makes the forms that
// carry elements with either reader and keeps the smaller patch. The kind stored in the patch
// names the reader, so the applier needs no choice of its own.
#pragma once

#include "vxpatch/ensemble/make/ensembleelements.h"
#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/streams/growablearray.h"

namespace vxpatch {

// The kind that reads images of `kind` the second way; EXE_UNKNOWN when there is none.
ExecutableType SecondReading(ExecutableType kind);

// Whether any pair is of a kind with a second reading.
bool HasSecondReading(const GrowableArray<ElementPair> &pairs);

// Turns the kinds of the pairs and of the records' elements into their second reading.
void UseSecondReading(GrowableArray<ElementPair> *pairs, GrowableArray<ElementRecord> *records);

} // namespace vxpatch
