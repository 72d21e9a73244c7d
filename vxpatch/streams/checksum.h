// The engine checksum over files, patch bodies and containers. It must give the values the
// published formats carry, so it is fixed to one CRC variant.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// CRC-32/JAMCRC: the common CRC-32 without its final inversion. Check value of "123456789"
// is 0x340BC6D9; of no bytes 0xFFFFFFFF.
uint32_t ComputeChecksum(const void *data, size_t length);

} // namespace vxpatch
