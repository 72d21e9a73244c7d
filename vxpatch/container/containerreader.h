// Unpacking compressed file containers, as the updater does for every packed file it
// downloads. The target is written only after the checksum matched, so a bad container
// never leaves a partial file behind.
#pragma once

#include "vxpatch/base/patchformat.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"
#include "vxpatch/streams/oschar.h"

namespace vxpatch {

// Unpacks the container at `source` into `target`. On false at least one line was logged
// and `target` was not touched. A container of a format after `newest` is refused as an
// unknown directive.
bool DecompressFile(const oschar *source, const oschar *target,
                    PatchFormat newest = kNewestFormat);
// The same over bytes in memory: appends the packed file to the empty sink `result`.
bool DecompressBuffer(ByteSource *container, ByteSink *result,
                      PatchFormat newest = kNewestFormat);

} // namespace vxpatch
