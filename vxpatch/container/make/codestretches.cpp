/*
 * Finds the parts of an executable image that hold code and makes conversion stretches of them.
 * The image's kind picks a branch conversion and a header walker for PE, Mach-O or ELF. Each
 * walker reads its format's section table and collects the offset and size, relative to the image,
 * of every section marked as code. The ranges are then sorted, trimmed where they overlap and made
 * absolute by the image's offset, and 32-bit ARM ranges are further split into ARM and Thumb
 * pieces. A malformed header ends a walk with what was found so far; only a failed push returns
 * false.
 */
#include "vxpatch/container/make/codestretches.h"

#include "vxpatch/disassemblers/imagebytes.h"

#include <algorithm>

namespace vxpatch {

namespace {

// An offset and size relative to the start of the image.
struct Range {
    uint64_t offset, size;
};

constexpr uint32_t kElfProgramBits = 1;
constexpr uint64_t kElfExecutable = 4;
constexpr uint32_t kPeExecutable = 0x20000000;
constexpr uint32_t kPeCode = 0x20;
constexpr uint32_t kMachoSegment = 0x1;
constexpr uint32_t kMachoSegment64 = 0x19;
constexpr uint32_t kMachoInstructions = 0x80000000u | 0x400u;

// Leaves out empty sections and any that run past the image, so later reads stay inside it; false
// only when the push fails.
bool addRange(uint64_t offset, uint64_t size, size_t length, GrowableArray<Range> *ranges)
{
    if (size == 0 || !FitsIn(offset, size, length))
        return true;
    return ranges->Push(Range{offset, size});
}

bool elfRanges(const uint8_t *image, size_t length, GrowableArray<Range> *ranges)
{
    // The 64 bytes checked cover every header field read below, in either layout.
    if (length < 64)
        return true;
    // Any class byte other than 2 reads the 32-bit layout.
    const bool is64 = image[4] == 2;
    const uint64_t table = is64 ? ReadLE64(image + 0x28) : ReadLE32(image + 0x20);
    const uint16_t entry = ReadLE16(image + (is64 ? 0x3A : 0x2E));
    const uint16_t count = ReadLE16(image + (is64 ? 0x3C : 0x30));
    const uint16_t least = is64 ? 64 : 40;
    // An entry shorter than its layout's section header, or a table running past the image, ends
    // the walk with nothing found.
    if (entry < least || !FitsIn(table, uint64_t(entry) * count, length))
        return true;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *header = image + table + uint64_t(entry) * i;
        const uint64_t flags = is64 ? ReadLE64(header + 8) : ReadLE32(header + 8);
        // Only program-bits sections with the executable flag count as code.
        if (ReadLE32(header + 4) != kElfProgramBits || !(flags & kElfExecutable))
            continue;
        const uint64_t offset = is64 ? ReadLE64(header + 24) : ReadLE32(header + 16);
        const uint64_t size = is64 ? ReadLE64(header + 32) : ReadLE32(header + 20);
        if (!addRange(offset, size, length, ranges))
            return false;
    }
    return true;
}

bool peRanges(const uint8_t *image, size_t length, GrowableArray<Range> *ranges)
{
    if (length < 0x40)
        return true;
    const uint32_t pe = ReadLE32(image + 0x3C);
    // The header at `pe` needs 24 bytes for the section count and optional-header size read next.
    if (!FitsIn(pe, 24, length))
        return true;
    const uint16_t count = ReadLE16(image + pe + 6);
    // Section headers of 40 bytes each follow the optional header, whose size the file header
    // gives.
    const uint64_t table = uint64_t(pe) + 24 + ReadLE16(image + pe + 20);
    if (!FitsIn(table, uint64_t(count) * 40, length))
        return true;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *header = image + table + 40 * i;
        // Either flag marks a section as code; the range taken is its raw data in the file.
        if (ReadLE32(header + 36) & (kPeExecutable | kPeCode)) {
            if (!addRange(ReadLE32(header + 20), ReadLE32(header + 16), length, ranges))
                return false;
        }
    }
    return true;
}

bool machoSections(const uint8_t *image, size_t length, uint64_t command, bool is64,
                   GrowableArray<Range> *ranges)
{
    // Sizes of the segment command and of each section for the two layouts; the sections follow
    // the command header directly.
    const uint64_t headerSize = is64 ? 72 : 56, sectionSize = is64 ? 80 : 68;
    if (!FitsIn(command, headerSize, length))
        return true;
    const uint32_t count = ReadLE32(image + command + (is64 ? 64 : 48));
    if (!FitsIn(command + headerSize, uint64_t(count) * sectionSize, length))
        return true;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *section = image + command + headerSize + sectionSize * i;
        const uint64_t size = is64 ? ReadLE64(section + 40) : ReadLE32(section + 36);
        const uint32_t offset = ReadLE32(section + (is64 ? 48 : 40));
        const uint32_t flags = ReadLE32(section + (is64 ? 64 : 56));
        // A section with either instruction flag and a nonzero file offset is taken; an offset of
        // zero adds nothing.
        if ((flags & kMachoInstructions) && offset != 0 && !addRange(offset, size, length, ranges))
            return false;
    }
    return true;
}

bool machoRanges(const uint8_t *image, size_t length, GrowableArray<Range> *ranges)
{
    if (length < 32)
        return true;
    // Only this first word selects the 64-bit layout; any other reads the 32-bit one, whose
    // commands start 4 bytes earlier.
    const bool is64 = ReadLE32(image) == 0xFEEDFACFu;
    const uint32_t commands = ReadLE32(image + 16);
    uint64_t command = is64 ? 32 : 28;
    // The walk stops at the header's command count, or when a command's type and size words would
    // lie past the image.
    for (uint32_t i = 0; i < commands && FitsIn(command, 8, length); ++i) {
        const uint32_t type = ReadLE32(image + command);
        const uint32_t size = ReadLE32(image + command + 4);
        if ((type == kMachoSegment64 || type == kMachoSegment) &&
            !machoSections(image, length, command, type == kMachoSegment64, ranges))
            return false;
        // A size under 8 would leave the walk on or inside the same command, so it ends here
        // instead of rereading it.
        if (size < 8)
            break;
        command += size;
    }
    return true;
}

bool codeRanges(const uint8_t *image, size_t length, ExecutableType type,
                GrowableArray<Range> *ranges)
{
    // For the types branchCodeOf accepts, only ELF kinds reach the default.
    switch (type) {
    case EXE_WIN_32_X86:
    case EXE_WIN_32_X64:
    case EXE_WIN_32_X64_RIP:
        return peRanges(image, length, ranges);
    case EXE_MACHO_X86:
    case EXE_MACHO_X64:
    case EXE_MACHO_ARM64:
        return machoRanges(image, length, ranges);
    default:
        return elfRanges(image, length, ranges);
    }
}

// ARM images mix the two instruction sets, often library by library; in each piece the one
// whose calls are found more often wins, as converting the other's would mostly touch data.
BranchCode armCode(const uint8_t *code, size_t length)
{
    // Steps by halfwords: the ARM pattern is tested only at word-aligned offsets, the Thumb pair
    // at every halfword, and the last one to three bytes are never tested. A tie, including a
    // piece where neither is found, counts as ARM.
    size_t arm = 0, thumb = 0;
    for (size_t i = 0; i + 4 <= length; i += 2) {
        if (i % 4 == 0 && code[i + 3] == 0xEB)
            ++arm;
        if ((code[i + 1] & 0xF8) == 0xF0 && (code[i + 3] & 0xF8) == 0xF8)
            ++thumb;
    }
    return thumb > arm ? BranchCode::Thumb : BranchCode::Arm;
}

// The size of the pieces each ARM stretch is judged in; the last piece of a stretch may be
// shorter.
constexpr size_t kArmPiece = 16384;

// Pushes `stretch` as pieces of ARM or Thumb code, neighbours of one set joined.
bool pushArmStretches(const uint8_t *data, const CodeStretch &stretch,
                      GrowableArray<CodeStretch> *stretches)
{
    CodeStretch current = stretch;
    current.length = 0;
    // Example: a 40000-byte stretch is judged as pieces of 16384, 16384 and 7232 bytes. If they
    // read ARM, ARM, Thumb, one ARM stretch of 32768 bytes is pushed, then a Thumb stretch of 7232
    // bytes at the position plus 32768.
    for (size_t done = 0; done < stretch.length; done += kArmPiece) {
        const size_t length = std::min(kArmPiece, stretch.length - done);
        const BranchCode code = armCode(data + stretch.position + done, length);
        // A change of set closes the current stretch; the next one starts at this piece and keeps
        // the window of the original.
        if (current.length != 0 && code != current.code) {
            if (!stretches->Push(current))
                return false;
            current.position = stretch.position + done;
            current.length = 0;
        }
        current.code = code;
        current.length += length;
    }
    // Pushes the last open stretch; an empty input stretch pushes nothing.
    return current.length == 0 || stretches->Push(current);
}

bool branchCodeOf(ExecutableType type, BranchCode *code)
{
    switch (type) {
    case EXE_WIN_32_X86:
    case EXE_ELF_32_X86:
    case EXE_MACHO_X86:
        *code = BranchCode::X86;
        return true;
    case EXE_WIN_32_X64:
    case EXE_ELF_64_X64:
    case EXE_MACHO_X64:
    case EXE_WIN_32_X64_RIP:
    case EXE_ELF_64_X64_RIP:
    case EXE_ELF_64_X64_PTR:
        *code = BranchCode::X64;
        return true;
    case EXE_ELF_32_ARM:
        *code = BranchCode::Arm;
        return true;
    case EXE_MACHO_ARM64:
    case EXE_ELF_64_ARM64:
        *code = BranchCode::Arm64;
        return true;
    default:
        return false;
    }
}

// Wide enough for a distance across the whole image and a little beyond, where its
// uninitialised data lies.
uint8_t windowFor(size_t length)
{
    // Grows from kMinWindowBits until 2 to the power of bits minus 2 reaches the length, stopping
    // at kMaxWindowBits, so the window spans four times the image. Example: 1000000 bytes need
    // 2^20 = 1048576, giving 22 bits when the limits allow it.
    uint8_t bits = kMinWindowBits;
    while (bits < kMaxWindowBits && (uint64_t(1) << (bits - 2)) < length)
        ++bits;
    return bits;
}

} // namespace

bool FindCodeStretches(const uint8_t *data, const ExecutableElement &element,
                       GrowableArray<CodeStretch> *stretches)
{
    BranchCode code;
    // An image kind with no conversion adds no stretch and is not an error.
    if (!branchCodeOf(element.type, &code))
        return true;
    const uint8_t *image = data + element.offset;
    GrowableArray<Range> ranges;
    // Ranges come back relative to the image; they become file offsets only when stretches are
    // made.
    if (!codeRanges(image, element.length, element.type, &ranges))
        return false;
    // Sorting by offset lets one running end trim each range against all earlier ones.
    std::sort(ranges.begin(), ranges.end(),
              [](const Range &a, const Range &b) { return a.offset < b.offset; });
    uint64_t end = 0;
    for (const Range &range : ranges) {
        // Sections may overlap; each byte is converted once, by the first that holds it.
        const uint64_t from = std::max(range.offset, end);
        // Example: after 0x100 to 0x300, a range of 0x200 to 0x400 keeps only 0x300 to 0x400,
        // while a range of 0x180 to 0x280 lies wholly behind the end and is skipped.
        if (from >= range.offset + range.size)
            continue;
        CodeStretch stretch;
        stretch.code = code;
        // Every stretch of one image gets the same window, set by the image's length, not the
        // stretch's.
        stretch.windowBits = windowFor(element.length);
        stretch.position = element.offset + from;
        stretch.length = range.offset + range.size - from;
        // Only 32-bit ARM is split by instruction set; other conversions push the stretch whole.
        const bool pushed = code == BranchCode::Arm ? pushArmStretches(data, stretch, stretches)
                                                    : stretches->Push(stretch);
        if (!pushed)
            return false;
        // The end only grows, since a pushed range always ends past the previous end.
        end = range.offset + range.size;
    }
    return true;
}

} // namespace vxpatch
