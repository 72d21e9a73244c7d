// Packing files into compressed file containers, the release engineer's side. Executable
// images may be stored as encoded programs or, from format 2 on, with the branches of their
// code made absolute; both compress better than the bytes, and which of the two does better
// depends on the image, so both are made and the smaller kept. The mode decides whether to
// try that and whether to keep the plain form when it is smaller still.
#pragma once

#include "vxpatch/base/patchformat.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/oschar.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

enum class ContainerMode {
    Plain,           // always directive 1
    ExecutableAware, // an executable-aware directive when executable images are found, else 1
    Smallest,        // whichever of the two directives packs the file into fewer bytes
};

// Whether Smallest mode keeps the plain container of a file over its executable-aware one,
// given their sizes; for callers that make the two forms apart, on separate threads.
bool KeepsPlainContainer(size_t plainSize, size_t awareSize);

// Packs `source` into a container at `target` that readers of `format` unpack.
bool CompressFile(const oschar *source, const oschar *target, ContainerMode mode,
                  PatchFormat format = kNewestFormat);
// Appends a container of the bytes to `out`.
bool CompressBuffer(const uint8_t *data, size_t length, ContainerMode mode, ByteSink *out,
                    PatchFormat format = kNewestFormat);

} // namespace vxpatch
