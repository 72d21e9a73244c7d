// The copies form of a format-2 patch, for files that differ in a few places: the new file as
// runs copied from the old file and runs of literal bytes. Unlike the binary diff, a copied
// run costs no byte per byte copied, so an identical file costs a few bytes and each changed
// place a few more.
//
// Layout: a method byte (0: the records follow as they are; 1: they follow as one LZMA2
// block), then the unsigned varint size of the new file, then records until the new file is
// complete: unsigned varint copy length (bytes taken from the old file at the old position,
// which advances past them), unsigned varint literal length and that many bytes, signed varint
// seek (added to the old position).
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

enum CopiesMethod : uint8_t {
    CopiesStored = 0,
    CopiesCompressed = 1,
};

// Appends the new file to the empty sink `result`. StatusStreamError when the records or
// their block cannot be read, StatusBadBase when a copy reaches outside the old file,
// StatusGeneralError when the records overrun the new file's size, StatusStreamNotConsumed
// when bytes follow the last record.
Status ApplyCopiesForm(const uint8_t *oldData, size_t oldSize, ByteSource *body,
                       ByteSink *result);

} // namespace vxpatch
