// Making a patch whose side data the applier recomputes: code-signature page hashes
// (pagehashes.h) or frame search tables (frametables.h). The patch proper is made, by
// whatever means the maker has, between the two files with that data zeroed; it is then
// rewrapped to name the real files and the side data, and applied to the real old file once
// before it is handed out.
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

// Appends to the empty sink `patch` a patch with recomputed page hashes whose body `inner`
// makes. StatusOk with `patch` left empty when the new file has no page hashes that match
// its pages; any other status when the form could not be made, `patch` then being empty too.
Status MakePatchWithRecomputedHashes(const uint8_t *oldData, size_t oldSize,
                                     const uint8_t *newData, size_t newSize, ByteSink *patch,
                                     MakeProgress *progress, MakeReport *report,
                                     const MakeOptions &options, PatchMaker inner);

// The same for a frame search table, left empty when the new file has none that matches its
// frame section.
Status MakePatchWithRecomputedFrameTables(const uint8_t *oldData, size_t oldSize,
                                          const uint8_t *newData, size_t newSize,
                                          ByteSink *patch, MakeProgress *progress,
                                          MakeReport *report, const MakeOptions &options,
                                          PatchMaker inner);

} // namespace vxpatch
