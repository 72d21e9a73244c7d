// Turning the relative branch and address fields of machine code into the absolute addresses
// they stand for, and back. Calls to one function from all over an image then carry the
// same bytes, which the compressor finds as repeats. Conversion is done in place and keeps
// every length, so the converted file is stored as it is and needs no diff.
//
// The reader must find exactly the fields the writer converted while it only sees converted
// bytes: each walk decides from the instruction bytes around a field, never from the field,
// and a field is only changed within a window of values that maps onto itself, so a field
// that was left alone is left alone again. A stray match in data is converted back just as
// exactly; it only costs the compressor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxpatch {

// Published containers name these, so the numbers never change.
enum class BranchCode : uint32_t {
    X86 = 1,   // calls with a 32-bit distance
    X64 = 2,   // calls, jumps and RIP-relative operands, found by decoding each instruction
    Arm = 3,   // ARM-state BL
    Thumb = 4, // Thumb BL
    Arm64 = 5, // BL and ADRP
};

constexpr uint32_t kLastBranchCode = 5;

// A stretch of code in a file. `position` is where the stretch lies in the file, which is
// the address its fields count from: any fixed origin turns equal targets into equal bytes.
// `windowBits` (16 to 32) bounds the byte distances of x86 fields and ADRP that are
// converted: a wider window reaches further and also converts more data that only looks
// like code. ARM branches are converted whatever their distance, as their fields are narrow.
struct CodeStretch {
    BranchCode code;
    uint8_t windowBits;
    size_t position;
    size_t length;
};

constexpr uint8_t kMinWindowBits = 16;
constexpr uint8_t kMaxWindowBits = 32;

// Converts the fields of the stretch in `file` (`toAbsolute`) or restores them. The stretch
// must lie inside the file's bytes.
void ConvertBranches(uint8_t *file, const CodeStretch &stretch, bool toAbsolute);

} // namespace vxpatch
