// The formats of the engine's patches and containers. Format 1 is what every updater released
// so far reads; format 2 adds element kinds, patch forms and container directives, under
// header values that a format-1 reader refuses cleanly. Readers are told the newest format
// they may read, so that a build which reads both can still answer for an updater that
// reads format 1 only; makers are told the format to write.
#pragma once

#include <cstdint>

namespace vxpatch {

enum class PatchFormat : uint32_t {
    One = 1,
    Two = 2,
};

constexpr PatchFormat kNewestFormat = PatchFormat::Two;

// Whether a reader limited to `newest` reads `format`.
constexpr bool FormatWithin(PatchFormat format, PatchFormat newest)
{
    return static_cast<uint32_t>(format) <= static_cast<uint32_t>(newest);
}

// The format numbered `number` (as options and reports name it); false for any other number.
inline bool FormatOfNumber(uint32_t number, PatchFormat *format)
{
    if (number < static_cast<uint32_t>(PatchFormat::One)
        || number > static_cast<uint32_t>(kNewestFormat))
        return false;
    *format = static_cast<PatchFormat>(number);
    return true;
}

} // namespace vxpatch
