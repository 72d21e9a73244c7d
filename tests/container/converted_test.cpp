// The branch conversion and the container form that stores a file with it: equal targets
// must become equal bytes (or the form gains nothing), every byte must come back exactly
// (or the form loses files), and a reader must refuse what it cannot trust.
#include "vxpatch/container/branchconversion.h"
#include "vxpatch/container/containerformat.h"
#include "vxpatch/container/containerreader.h"
#include "vxpatch/container/convertedfile.h"
#include "vxpatch/container/make/convertedwriter.h"
#include "vxpatch/streams/checksum.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"

#include "streams/bytes.h"
#include "streams/logcapture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using streamstest::Bytes;
using streamstest::bytesOf;
using streamstest::LogCapture;
using vxpatch::BranchCode;
using vxpatch::ByteSink;
using vxpatch::CodeStretch;
using vxpatch::PatchFormat;

namespace {

// Writes `value` little-endian at `at`, lowest byte first; the caller must have four bytes there.
void put32(Bytes &bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Two-byte little-endian store, used for the halves of a Thumb BL.
void put16(Bytes &bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Code of one instruction set: a filler of its no-op, so that a walk that decodes stays in
// step, and a way to write a referring instruction at `at` to `target`.
struct InstructionSet {
    const char *name;
    BranchCode code;
    // Repeated to fill a whole buffer. The ARM and arm64 fillers are four bytes long, so
    // instructions written at aligned offsets stay on word boundaries.
    Bytes nop;
    // Writes a PC-relative reference from `at` to the absolute `target`, each encoding counting
    // from its own base. The x86/x64 forms count from the next instruction, ARM from at+8, Thumb
    // from at+4, and arm64 BL from at itself.
    std::function<void(Bytes &, size_t at, uint32_t target)> refer;
    size_t size; // of the instruction `refer` writes
};

// Built once and shared by all tests. Three entries use X64, so that the call, lea and compare
// forms are each checked against the same conversion.
const std::vector<InstructionSet> &sets()
{
    static const std::vector<InstructionSet> all = {
        {"x86 call", BranchCode::X86, {0x90},
         [](Bytes &b, size_t at, uint32_t target) {
             b[at] = 0xE8;
             // The displacement is relative to the next instruction: at 0x100 to 0x4000 it is
             // 0x4000 - 0x105 = 0x3EFB.
             put32(b, at + 1, target - uint32_t(at + 5));
         },
         5},
        {"x64 call", BranchCode::X64, {0x90},
         [](Bytes &b, size_t at, uint32_t target) {
             b[at] = 0xE8;
             put32(b, at + 1, target - uint32_t(at + 5));
         },
         5},
        {"x64 RIP-relative lea", BranchCode::X64, {0x90},
         [](Bytes &b, size_t at, uint32_t target) {
             b[at] = 0x48, b[at + 1] = 0x8D, b[at + 2] = 0x05;
             // In this form the disp32 starts at byte 3 and the next instruction starts 7 bytes
             // on.
             put32(b, at + 3, target - uint32_t(at + 7));
         },
         7},
        {"x64 RIP-relative compare with an immediate", BranchCode::X64, {0x90},
         [](Bytes &b, size_t at, uint32_t target) {
             b[at] = 0x81, b[at + 1] = 0x3D; // cmp dword [rip + disp32], imm32
             // The immediate follows the displacement, so the next instruction starts 10 bytes on
             // and the displacement counts from there, not from the end of the disp32.
             put32(b, at + 2, target - uint32_t(at + 10));
             put32(b, at + 6, 0x12345678);
         },
         10},
        {"ARM BL", BranchCode::Arm, {0x00, 0xF0, 0x20, 0xE3},
         [](Bytes &b, size_t at, uint32_t target) {
             // The distance counts from at+8, in words, masked to the 24-bit field of the BL
             // encoding.
             put32(b, at, 0xEB000000u | (((target - uint32_t(at + 8)) >> 2) & 0xFFFFFF));
         },
         4},
        {"Thumb BL", BranchCode::Thumb, {0x00, 0xBF},
         [](Bytes &b, size_t at, uint32_t target) {
             // Thumb counts from at+4 in halfwords and splits the distance over two 16-bit halves,
             // the upper 11 bits first.
             const uint32_t distance = (target - uint32_t(at + 4)) >> 1;
             put16(b, at, uint16_t(0xF000 | ((distance >> 11) & 0x7FF)));
             put16(b, at + 2, uint16_t(0xF800 | (distance & 0x7FF)));
         },
         4},
        {"arm64 BL", BranchCode::Arm64, {0x1F, 0x20, 0x03, 0xD5},
         [](Bytes &b, size_t at, uint32_t target) {
             // arm64 BL counts from its own address, in words, in a 26-bit field.
             put32(b, at, 0x94000000u | (((target - uint32_t(at)) >> 2) & 0x3FFFFFF));
         },
         4},
        {"arm64 ADRP", BranchCode::Arm64, {0x1F, 0x20, 0x03, 0xD5},
         [](Bytes &b, size_t at, uint32_t target) {
             // ADRP refers to a 4 KiB page, so the distance is a page count: to 0x4000 it is 4
             // pages from 0x100 and 2 from 0x2100. The low two bits go to bits 29-30 and the rest
             // to bits 5-23.
             const uint32_t pages = (target >> 12) - (uint32_t(at) >> 12);
             put32(b, at, 0x90000003u | (pages & 3) << 29 | ((pages >> 2) & 0x7FFFF) << 5);
         },
         4},
    };
    return all;
}

// Repeats `nop` up to `size` and cuts the last copy, so a size that is not a multiple of the
// filler ends mid-instruction.
Bytes filled(const Bytes &nop, size_t size)
{
    Bytes bytes;
    while (bytes.size() < size)
        bytes.insert(bytes.end(), nop.begin(), nop.end());
    bytes.resize(size);
    return bytes;
}

// Takes the bytes by value and converts the copy over one stretch that covers all of it;
// `toAbsolute` picks the direction.
Bytes converted(Bytes bytes, BranchCode code, uint8_t window, bool toAbsolute)
{
    vxpatch::ConvertBranches(bytes.data(), CodeStretch{code, window, 0, bytes.size()}, toAbsolute);
    return bytes;
}

// Copies `size` bytes from `at`; the range must lie inside `bytes`.
Bytes slice(const Bytes &bytes, size_t at, size_t size)
{
    return Bytes(bytes.begin() + at, bytes.begin() + at + size);
}

TEST(BranchConversion, ReferencesToOneTargetBecomeEqualAndComeBack)
{
    // Two pages apart, so that ADRP too has different distances to convert.
    constexpr size_t kFirst = 0x100, kSecond = 0x2100, kTarget = 0x4000;
    for (const InstructionSet &set : sets()) {
        SCOPED_TRACE(set.name);
        Bytes code = filled(set.nop, 0x6000);
        set.refer(code, kFirst, kTarget);
        set.refer(code, kSecond, kTarget);
        // Before conversion the two references must differ, because each distance depends on its
        // own address; otherwise the equality below would prove nothing.
        ASSERT_NE(slice(code, kFirst, set.size), slice(code, kSecond, set.size));
        // With window 20, converting towards absolute must give both sites the same bytes.
        // Converting back must then restore every byte of the buffer, filler included.
        const Bytes absolute = converted(code, set.code, 20, true);
        EXPECT_EQ(slice(absolute, kFirst, set.size), slice(absolute, kSecond, set.size));
        EXPECT_EQ(converted(absolute, set.code, 20, false), code);
    }
}

TEST(BranchConversion, LeavesAloneWhatItDoesNotConvert)
{
    const struct {
        const char *what;
        BranchCode code;
        Bytes nop;
        Bytes instruction;
    } cases[] = {
        // A distance beyond a 16-bit window: data more often than a call.
        {"x86 call beyond the window", BranchCode::X86, {0x90}, {0xE8, 0x00, 0x00, 0x10, 0x00}},
        {"x64 conditional jump", BranchCode::X64, {0x90}, {0x0F, 0x84, 0x10, 0x00, 0x00, 0x00}},
        {"arm64 B", BranchCode::Arm64, {0x1F, 0x20, 0x03, 0xD5}, {0x10, 0x00, 0x00, 0x14}},
        {"ARM BL under a condition", BranchCode::Arm, {0x00, 0xF0, 0x20, 0xE3}, {0x10, 0x00, 0x00, 0x0B}},
        {"Thumb BL with a far sign", BranchCode::Thumb, {0x00, 0xBF}, {0x00, 0xF0, 0x00, 0xD0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes code = filled(c.nop, 0x400);
        std::copy(c.instruction.begin(), c.instruction.end(), code.begin() + 0x100);
        // With window 16 and a conversion towards absolute, every case must come out byte for byte
        // as it went in.
        EXPECT_EQ(converted(code, c.code, 16, true), code);
    }
}

// Data mistaken for code is converted too; whatever the bytes, they must come back. Besides
// plain noise, bytes drawn only from opcodes, prefixes and ModRM values of the converted
// forms make instructions overlap every way a walk could lose step on.
TEST(BranchConversion, AnyBytesComeBackInEveryWindow)
{
    // A fixed seed keeps the random bytes, and so any failure, the same from run to run.
    std::mt19937 random(20261214);
    const Bytes alphabet{0xE8, 0xE9, 0x0F, 0x84, 0x66, 0xF2, 0xF3, 0x48, 0x8B, 0x8D, 0x05, 0x15,
                         0x25, 0x81, 0xC7, 0x3D, 0x00, 0xFF, 0xEB, 0xF0, 0xF8, 0x94, 0x90};
    // 64 KiB each: one buffer of uniform noise, one drawn only from the alphabet.
    Bytes noise(1 << 16), opcodes(1 << 16);
    for (uint8_t &byte : noise)
        byte = static_cast<uint8_t>(random());
    for (uint8_t &byte : opcodes)
        byte = alphabet[random() % alphabet.size()];
    // Stretches of calls and page references, as in code, then the filler.
    const auto plant = [&random](const InstructionSet &set, Bytes bytes) {
        // Plants a reference every 2*size bytes in the first 16 KiB, each at a 4-byte-aligned
        // position, to a random target below 0x10000; the rest keeps its noise. For x86 call the
        // step is 10, so at=10 writes at 8.
        for (size_t at = 0; at + 2 * set.size < 0x4000; at += 2 * set.size)
            set.refer(bytes, at & ~size_t{3}, static_cast<uint32_t>(random() & 0xFFFF));
        return bytes;
    };
    for (const InstructionSet &set : sets()) {
        for (const Bytes &bytes : {plant(set, noise), plant(set, opcodes)}) {
            for (const uint8_t window : {uint8_t{16}, uint8_t{24}, uint8_t{32}}) {
                // A start of 3 puts the stretch off the 4-byte alignment of the planted
                // references.
                for (const size_t position : {size_t{0}, size_t{3}}) {
                    SCOPED_TRACE(std::string(set.name) + " window " + std::to_string(window) +
                                 " at " + std::to_string(position));
                    const CodeStretch stretch{set.code, window, position, bytes.size() - position};
                    Bytes copy = bytes;
                    vxpatch::ConvertBranches(copy.data(), stretch, true);
                    // The planted references make sure the conversion changes something, so the
                    // round trip cannot pass by doing nothing.
                    EXPECT_NE(copy, bytes);
                    vxpatch::ConvertBranches(copy.data(), stretch, false);
                    EXPECT_EQ(copy, bytes);
                }
            }
        }
    }
}

// Reads a fixture image from the source tree. A missing file gives empty bytes, on which the test
// stops.
Bytes readFixture(const std::string &name)
{
    std::ifstream in(std::string(VX_SOURCE_DIR) + "/tests/fixtures/executables/" + name,
                     std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// ELF, PE and Mach-O images across x86, x64, ARM and arm64.
const char *const kExecutables[] = {"elf_x86",    "elf_x64",   "elf_arm",   "pe_x86.exe",
                                    "pe_x64.exe", "macho_x86", "macho_x64", "macho_arm64",
                                    "elf_arm64"};

// The checksum covers the original `file`, not the stored `content`, so the reader checks the
// bytes it rebuilds.
Bytes containerOf(uint32_t directive, const Bytes &file, const Bytes &content)
{
    ByteSink sink;
    sink.WriteVarint(vxpatch::kContainerMagic);
    sink.WriteVarint(vxpatch::ComputeChecksum(file.data(), file.size()));
    sink.WriteVarint(directive);
    EXPECT_TRUE(vxpatch::WriteLzma2Block(content.data(), content.size(), &sink));
    return bytesOf(sink);
}

// `newest` limits the format the reader will accept. The result is copied out even on failure, so
// a test can see what was written.
bool unpack(const Bytes &container, PatchFormat newest, Bytes *result)
{
    vxpatch::ByteSource source;
    source.Init(container.data(), container.size());
    ByteSink sink;
    const bool ok = vxpatch::DecompressBuffer(&source, &sink, newest);
    *result = bytesOf(sink);
    return ok;
}

// The code of every kind of image is found, converted and restored: the container's last
// bytes are the file, changed where its calls are.
TEST(ConvertedContainer, EveryKindOfImageComesBackFromItsContainer)
{
    for (const char *name : kExecutables) {
        SCOPED_TRACE(name);
        const Bytes file = readFixture(name);
        ASSERT_FALSE(file.empty());
        ByteSink payload;
        // Filled in by the writer; these tests do not check it.
        BranchCode code;
        ASSERT_TRUE(vxpatch::MakeConvertedPayload(file.data(), file.size(), PatchFormat::Two,
                                                  &payload, &code));
        const Bytes content = bytesOf(payload);
        // The payload holds a stretch table before the converted file, so it is longer than the
        // file. Its last file-size bytes differ from the file because calls were converted.
        ASSERT_GT(content.size(), file.size());
        EXPECT_NE(Bytes(content.end() - file.size(), content.end()), file);
        Bytes unpacked;
        EXPECT_TRUE(unpack(containerOf(vxpatch::ContainerBranchConverted, file, content),
                           PatchFormat::Two, &unpacked));
        EXPECT_EQ(unpacked, file);
    }
}

TEST(ConvertedContainer, FormatOneNeitherWritesNorReadsIt)
{
    const Bytes file = readFixture("elf_x64");
    ByteSink payload;
    BranchCode code;
    // Format One must refuse to make the payload and leave the sink empty. A Format One reader
    // must then treat the directive as unknown and write nothing.
    EXPECT_FALSE(vxpatch::MakeConvertedPayload(file.data(), file.size(), PatchFormat::One,
                                               &payload, &code));
    EXPECT_EQ(payload.Size(), 0u);
    ASSERT_TRUE(vxpatch::MakeConvertedPayload(file.data(), file.size(), PatchFormat::Two,
                                              &payload, &code));
    LogCapture log;
    Bytes unpacked;
    EXPECT_FALSE(unpack(containerOf(vxpatch::ContainerBranchConverted, file, bytesOf(payload)),
                        PatchFormat::One, &unpacked));
    EXPECT_EQ(log.messages, std::vector<std::string>{"Unknown preprocessing dirrective"});
    EXPECT_TRUE(unpacked.empty());
}

TEST(ConvertedContainer, MalformedTablesAreRefused)
{
    // Sixteen bytes of the x86 call opcode.
    const Bytes file(16, 0xE8);
    // Puts `table` before the unconverted file, so only the table can make a case fail.
    const auto content = [&file](const Bytes &table) {
        Bytes bytes = table;
        bytes.insert(bytes.end(), file.begin(), file.end());
        return bytes;
    };
    // Tables read as varints: a count, then for each stretch a conversion code, a window, a gap
    // before the stretch and its length. {1, 1, 20, 0, 8} is one stretch of window 20 over bytes 0
    // to 7. A gap of 10 plus a length of 7 is 17, overrunning the 16-byte file. The bytes 0x80
    // 0x80 0x04 make a gap of 65536.
    const struct {
        const char *what;
        Bytes content;
        const char *message;
    } cases[] = {
        {"nothing", {}, "could not read code stretches"},
        {"conversion 0", content({1, 0, 20, 0, 8}), "could not read code stretches"},
        {"conversion 6", content({1, 6, 20, 0, 8}), "could not read code stretches"},
        {"window 15", content({1, 1, 15, 0, 8}), "could not read code stretches"},
        {"window 33", content({1, 1, 33, 0, 8}), "could not read code stretches"},
        // The count runs into the file, whose bytes are no stretch.
        {"more stretches than the table", content({2, 1, 20, 0, 8}), "could not read code stretches"},
        {"stretch past the end", content({1, 1, 20, 10, 7}), "code stretch beyond the file"},
        {"gap past the content", content({1, 1, 20, 0x80, 0x80, 0x04, 1}), "could not read code stretches"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        Bytes unpacked;
        EXPECT_FALSE(unpack(containerOf(vxpatch::ContainerBranchConverted, file, c.content),
                            PatchFormat::Two, &unpacked));
        EXPECT_EQ(log.messages, std::vector<std::string>{c.message});
    }
    // The same file with a table that fits is fine: the cases fail for their table alone.
    Bytes unpacked;
    ByteSink good;
    vxpatch::GrowableArray<CodeStretch> stretches;
    // One x86 stretch of window 20 starting at byte 2, 8 bytes long. The file is converted over it
    // towards absolute, so the reader, converting back, must restore the original.
    ASSERT_TRUE(stretches.Push(CodeStretch{BranchCode::X86, 20, 2, 8}));
    ASSERT_TRUE(vxpatch::WriteStretchTable(stretches, &good));
    Bytes converted = file;
    vxpatch::ConvertBranches(converted.data(), stretches[0], true);
    Bytes goodContent = bytesOf(good);
    goodContent.insert(goodContent.end(), converted.begin(), converted.end());
    EXPECT_TRUE(unpack(containerOf(vxpatch::ContainerBranchConverted, file, goodContent),
                       PatchFormat::Two, &unpacked));
    EXPECT_EQ(unpacked, file);
}

} // namespace
