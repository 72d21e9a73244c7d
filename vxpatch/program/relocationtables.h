// Relocation tables that assembly regenerates from the absolute addresses a program wrote,
// so that encoded programs need not carry them.
#pragma once

#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/growablearray.h"

#include <cstdint>

namespace vxpatch {

// PE base relocation entry types.
constexpr uint16_t kPeRelocHighLow = 3; // 32-bit address
constexpr uint16_t kPeRelocDir64 = 10;  // 64-bit address
// ELF relocation types (symbol index 0).
constexpr uint32_t kElfRelocRelative386 = 8;
constexpr uint32_t kElfRelocRelativeArm = 23;
constexpr uint32_t kElfRelocRelativeA64 = 1027;

// An 8-byte absolute address a program wrote, and where.
struct Abs64Location {
    uint32_t rva;
    uint64_t value;
};

// Sorts `locations` and writes one block per 4 KiB page holding locations. False when a
// write fails or a page holds more than 4096 locations (possible only when they repeat).
bool WritePeRelocationTable(GrowableArray<uint32_t> *locations, uint16_t entryType,
                            ByteSink *output);

// Sorts `locations` and writes one 8-byte entry (location, type) per location.
bool WriteElfRelocationTable(GrowableArray<uint32_t> *locations, uint32_t type,
                             ByteSink *output);

// Sorts `locations` and writes one 24-byte RELA entry per location: the location, the type
// R_AARCH64_RELATIVE (symbol index 0) and the address written there as the addend.
bool WriteElfA64RelocationTable(GrowableArray<Abs64Location> *locations, ByteSink *output);

} // namespace vxpatch
