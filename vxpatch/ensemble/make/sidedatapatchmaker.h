// Making a patch whose side data the applier recomputes (sidedata.h): code-signature page
// hashes, frame search tables, relative addends. The patch proper is made, by whatever means
// the maker has, between the two files with all of that zeroed; it is then rewrapped to name
// the real files and the side data, and applied to the real old file once before it is
// handed out.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/streams/bytesink.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

using PatchMaker = Status (*)(const uint8_t *oldData, size_t oldSize, const uint8_t *newData,
                              size_t newSize, ByteSink *patch, MakeProgress *progress,
                              MakeReport *report, const MakeOptions &options);

// Appends to the empty sink `patch` a patch with recomputed side data whose body `inner`
// makes. StatusOk with `patch` left empty when the new file has no side data that the
// applier would write as it is; any other status when the form could not be made, `patch`
// then being empty too.
Status MakePatchWithRecomputedSideData(const uint8_t *oldData, size_t oldSize,
                                       const uint8_t *newData, size_t newSize, ByteSink *patch,
                                       MakeProgress *progress, MakeReport *report,
                                       const MakeOptions &options, PatchMaker inner);

} // namespace vxpatch
