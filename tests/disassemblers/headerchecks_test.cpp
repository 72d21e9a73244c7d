// Every reason a reader gives for refusing an image, one row per rule, each row bending one
// field of an otherwise acceptable image. Detection depends on these refusals: a reader
// that accepts the wrong bytes takes them away from the readers after it.
#include "imagebuilder.h"
#include "readers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace vxtest;

// One table row: the reader to build, a factory called afresh for each test so one row's patch
// never reaches another, and the exact refusal text CheckHeader must leave behind.
struct HeaderCase {
    const char *name;
    Reader reader;
    std::function<Bytes()> image;
    const char *message; // null: the header check passes
};

// A minimal image each Mach-O reader accepts: one segment mapping the whole 0x1000-byte file at
// address 0x1000, holding one code section at 0x1400 whose file offset 0x400 is the same distance
// into the segment. Rows build it and then bend a single field.
MachoImage GoodMacho(bool is64)
{
    MachoImage image;
    image.is64 = is64;
    // The 64-bit cpu type is the 32-bit value 7 with bit 0x01000000 added, so Macho64WithX86Cpu
    // only has to write 7 back to make a 64-bit header carry the 32-bit type.
    image.cputype = is64 ? 0x01000007 : 7;
    image.segments = {{0x1000, 0x1000, 0, 0x1000, {{0x1400, 0x40, 0x400}}}};
    return image;
}

// An arm64 dylib: page zero of 4 GiB below the text, link-edit data holding its rebase opcodes.
MachoImage GoodMachoA64()
{
    MachoImage image;
    // The arm64 reader requires this cpu type and the x86-64 Mach-O reader refuses it, which the
    // two cross-reader rows rely on.
    image.cputype = 0x0100000C;
    image.filetype = 6;
    // Page zero spans 0 to 4 GiB with no file bytes, the text maps file offset 0 just above it at
    // 1 << 32, and link-edit maps file bytes 0x1000 to 0x1100.
    image.segments = {{0, 1ull << 32, 0, 0, {}},
                      {1ull << 32, 0x1000, 0, 0x1000, {{(1ull << 32) + 0x400, 0x40, 0x400}}},
                      {(1ull << 32) + 0x1000, 0x1000, 0x1000, 0x100, {}}};
    // The extra command carries its own size, 48, at byte 4; bytes 8 and 12 place 0x10 bytes of
    // data at file offset 0x1000, the start of the link-edit segment, which the last two arm64
    // rows bend.
    Bytes dyldInfo(48);
    PutLE32(dyldInfo, 0, 0x80000022);
    PutLE32(dyldInfo, 4, 48);
    PutLE32(dyldInfo, 8, 0x1000);
    PutLE32(dyldInfo, 12, 0x10);
    image.commands = {dyldInfo};
    // 0x1100 ends the file exactly where the link-edit segment ends, so one more byte of segment
    // size, data size or section reach goes past it.
    image.fileSize = 0x1100;
    return image;
}

// Offset of the third segment's command in GoodMachoA64 and of the command after them.
constexpr size_t kMachoA64LinkEdit = 32 + 72 + 72 + 80;
// Header 32, page-zero command 72, text command 72 plus one 80-byte section puts the link-edit
// command at 256; with no sections it ends 72 bytes later at 328, where rows patch +4 for the size
// or +12 for the data size.
constexpr size_t kMachoA64DyldInfo = kMachoA64LinkEdit + 72;

// One loadable segment covering the whole 0x1000-byte file from address 0 and one 0x40-byte
// section at 0x400; `machine` alone decides which ELF reader accepts it.
ElfImage GoodElf(bool is64, uint16_t machine)
{
    ElfImage image;
    image.is64 = is64;
    image.machine = machine;
    image.segments = {{1, 0, 0, 0x1000, 0x1000}};
    image.sections = {{1, 0x400, 0x400, 0x40, 0}};
    return image;
}

// One .text section at RVA 0x1000 with 0x200 raw bytes at file offset 0x400, inside the
// 0x1000-byte file; `plus` picks the 64-bit optional header.
PeImage GoodPe(bool plus)
{
    PeImage image;
    image.plus = plus;
    image.sections = {{".text", 0x1000, 0x1000, 0x200, 0x400}};
    return image;
}

// Takes the image by value and returns the altered copy, so a row can patch a freshly built image
// inline. Any width other than 2 writes four bytes, and an offset past the end throws from
// vector::at instead of growing the image.
Bytes Patched(Bytes bytes, size_t offset, uint32_t value, int width = 4)
{
    if (width == 2)
        PutLE16(bytes, offset, static_cast<uint16_t>(value));
    else
        PutLE32(bytes, offset, value);
    return bytes;
}

// File offset of the optional header, 0x40 + 24 = 88; rows add field offsets to it or size the
// header so it reaches the end of the file.
const size_t kOpt = PeOptionalHeaderOffset();

// Row offsets follow the builders' layout: a 64-bit Mach-O's first command is at 32, its size at
// 36 and its section count at 96, and a 32-bit one's command is at 28. Worked bounds:
// MachoSectionBeyondSegment ends at 0x1400 + 0xC01 = 0x2001, one past the segment's 0x2000;
// MachoTooManySegments needs 28 + 1025 * 56 = 57428 bytes of its 65536, so only the count trips;
// PeSectionTablePastEnd claims 312 + 100 * 40 = 4312 of 4096 bytes; PeTextPrefixOnly shows that a
// name merely starting with .text is not treated as code.
const HeaderCase kCases[] = {
    // Mach-O
    {"MachoGood64", Reader::MachO, [] { return BuildMacho(GoodMacho(true)); }, nullptr},
    {"MachoGood32", Reader::MachO, [] { return BuildMacho(GoodMacho(false)); }, nullptr},
    {"MachoTooSmall", Reader::MachO, [] { return Bytes(31); }, "Too small"},
    {"MachoBigEndianMagic", Reader::MachO, [] { return Patched(BuildMacho(GoodMacho(false)), 0, 0xCEFAEDFE); }, "Unknown magic type"},
    {"Macho64WithX86Cpu", Reader::MachO, [] { return Patched(BuildMacho(GoodMacho(true)), 4, 7); }, "unsupported cpu type"},
    {"MachoObjectFile", Reader::MachO, [] { return Patched(BuildMacho(GoodMacho(true)), 12, 1); }, "Unsupported filetype in header"},
    {"MachoNoCommands", Reader::MachO, [] { Bytes b(32); PutLE32(b, 0, 0xFEEDFACE); PutLE32(b, 4, 7); PutLE32(b, 12, 2); return b; },
     "Resource-only executables are not yet supported"},
    {"MachoCommandHeadPastEnd", Reader::MachO, [] { Bytes b(36); PutLE32(b, 0, 0xFEEDFACF); PutLE32(b, 4, 0x01000007); PutLE32(b, 12, 2); PutLE32(b, 16, 1); return b; },
     "file to small in load commands"},
    {"MachoCommandPastEnd", Reader::MachO, [] { return Patched(BuildMacho(GoodMacho(true)), 32 + 4, 0x2000); }, "file to small in load commands"},
    {"MachoCommandSizeZero", Reader::MachO, [] { return Patched(BuildMacho(GoodMacho(true)), 32 + 4, 0); }, "load command too small"},
    {"Macho32WithSegment64", Reader::MachO, [] { MachoImage i = GoodMacho(false); return Patched(BuildMacho(i), 28, 25); }, "LC_SEGMENT_64 not supported"},
    {"Macho64WithSegment32", Reader::MachO, [] { return Patched(BuildMacho(GoodMacho(true)), 32, 1); }, "LC_SEGMENT not supported"},
    {"MachoShortSegment", Reader::MachO, [] { return Patched(BuildMacho(GoodMacho(false)), 28 + 4, 55); }, "bad LC_SEGMENT"},
    {"MachoShortSegment64", Reader::MachO, [] { return Patched(BuildMacho(GoodMacho(true)), 32 + 4, 71); }, "bad LC_SEGMENT_64"},
    {"MachoSegmentPastEnd", Reader::MachO, [] { MachoImage i = GoodMacho(true); i.segments[0].filesize = 0x1001; return BuildMacho(i); }, "segment too large"},
    {"MachoWrappedSegmentEnd", Reader::MachO, [] { MachoImage i = GoodMacho(true); i.segments[0].fileoff = 0xFFFFFFFF; i.segments[0].filesize = 2; return BuildMacho(i); }, "segment too large"},
    {"MachoHugeSegment64", Reader::MachO, [] { MachoImage i = GoodMacho(true); i.segments[0].vmsize = 1ull << 32; return BuildMacho(i); }, "overflow"},
    {"MachoRebasedOverflow", Reader::MachO, [] { MachoImage i = GoodMacho(true); i.segments.push_back({0x100000000ull, 0x1000, 0, 0, {{0x100000000ull, 0, 0}}}); return BuildMacho(i); }, "overflow"},
    {"MachoSectionsTooSmall", Reader::MachO, [] { return Patched(BuildMacho(GoodMacho(true)), 32 + 64, 2); }, "sections too small"},
    {"MachoSectionBelowSegment", Reader::MachO, [] { MachoImage i = GoodMacho(true); i.segments[0].sections[0].addr = 0xF00; return BuildMacho(i); }, "section larger than segment"},
    {"MachoSectionBeyondSegment", Reader::MachO, [] { MachoImage i = GoodMacho(true); i.segments[0].sections[0].size = 0xC01; return BuildMacho(i); }, "section larger than segment"},
    {"MachoSectionPastFile", Reader::MachO, [] { MachoImage i = GoodMacho(true); i.segments[0].sections[0].offset = 0xFF0; return BuildMacho(i); }, "section outside file"},
    {"MachoTooManySegments", Reader::MachO, [] { MachoImage i = GoodMacho(false); i.segments.assign(1025, {0x1000, 0x10, 0, 0x10, {}}); i.fileSize = 0x10000; return BuildMacho(i); },
     "too many segments"},
    {"MachoOnlyDataSections", Reader::MachO, [] { MachoImage i = GoodMacho(true); i.segments[0].sections[0].flags = 0; return BuildMacho(i); },
     "Resource-only executables are not yet supported"},

    // Mach-O arm64
    {"MachoA64Good", Reader::MachOA64, [] { return BuildMacho(GoodMachoA64()); }, nullptr},
    {"MachoA64ToX64Reader", Reader::MachO, [] { return BuildMacho(GoodMachoA64()); }, "unsupported cpu type"},
    {"MachoX64ToA64Reader", Reader::MachOA64, [] { return BuildMacho(GoodMacho(true)); }, "unsupported cpu type"},
    {"MachoA64Thin32", Reader::MachOA64, [] { return BuildMacho(GoodMacho(false)); }, "Unknown magic type"},
    {"MachoA64ObjectFile", Reader::MachOA64, [] { return Patched(BuildMacho(GoodMachoA64()), 12, 1); }, "Unsupported filetype in header"},
    {"MachoA64CommandPastEnd", Reader::MachOA64, [] { return Patched(BuildMacho(GoodMachoA64()), 32 + 4, 0x2000); }, "file to small in load commands"},
    {"MachoA64ShortSegment", Reader::MachOA64, [] { return Patched(BuildMacho(GoodMachoA64()), 32 + 4, 71); }, "bad LC_SEGMENT_64"},
    {"MachoA64SegmentPastEnd", Reader::MachOA64, [] { MachoImage i = GoodMachoA64(); i.segments[2].filesize = 0x101; return BuildMacho(i); }, "segment too large"},
    {"MachoA64SectionsTooSmall", Reader::MachOA64, [] { return Patched(BuildMacho(GoodMachoA64()), 32 + 72 + 64, 2); }, "sections too small"},
    {"MachoA64SectionPastFile", Reader::MachOA64, [] { MachoImage i = GoodMachoA64(); i.segments[1].sections[0].offset = 0x10F0; return BuildMacho(i); }, "section outside file"},
    {"MachoA64OnlyData", Reader::MachOA64, [] { MachoImage i = GoodMachoA64(); i.segments[1].sections[0].flags = 0; return BuildMacho(i); },
     "Resource-only executables are not yet supported"},
    {"MachoA64ShortDyldInfo", Reader::MachOA64, [] { return Patched(BuildMacho(GoodMachoA64()), kMachoA64DyldInfo + 4, 12); }, "bad link-edit data command"},
    {"MachoA64RebasePastImage", Reader::MachOA64, [] { return Patched(BuildMacho(GoodMachoA64()), kMachoA64DyldInfo + 12, 0x101); },
     "link-edit data outside the image"},

    // ELF
    {"ElfGoodA64", Reader::Elf64A64, [] { return BuildElf(GoodElf(true, 183)); }, nullptr},
    {"ElfX64ToA64", Reader::Elf64A64, [] { return BuildElf(GoodElf(true, 62)); }, "Not a supported architecture"},
    {"ElfGood32", Reader::Elf32X86, [] { return BuildElf(GoodElf(false, 3)); }, nullptr},
    {"ElfGood64", Reader::Elf64X64, [] { return BuildElf(GoodElf(true, 62)); }, nullptr},
    {"ElfGoodArm", Reader::Elf32Arm, [] { return BuildElf(GoodElf(false, 40)); }, nullptr},
    {"ElfSharedObject", Reader::Elf32X86, [] { ElfImage i = GoodElf(false, 3); i.type = 3; return BuildElf(i); }, nullptr},
    {"ElfTooSmall", Reader::Elf32X86, [] { Bytes b = BuildElf(GoodElf(false, 3)); b.resize(51); return b; }, "Too small"},
    {"Elf64TooSmall", Reader::Elf64X64, [] { Bytes b = BuildElf(GoodElf(true, 62)); b.resize(63); return b; }, "Too small"},
    {"ElfNoMagic", Reader::Elf32X86, [] { return Patched(BuildElf(GoodElf(false, 3)), 0, 0x464C457E); }, "No Magic Number"},
    {"ElfRelocatable", Reader::Elf32X86, [] { ElfImage i = GoodElf(false, 3); i.type = 1; return BuildElf(i); }, "Not an executable file or shared library"},
    {"ElfArmToX86", Reader::Elf32X86, [] { return BuildElf(GoodElf(false, 40)); }, "Not a supported architecture"},
    {"ElfVersion", Reader::Elf32X86, [] { return Patched(BuildElf(GoodElf(false, 3)), 20, 2); }, "Unknown file version"},
    {"ElfSectionEntrySize", Reader::Elf64X64, [] { return Patched(BuildElf(GoodElf(true, 62)), 58, 40, 2); }, "Unexpected section header size"},
    {"ElfSectionTableOffset", Reader::Elf32X86, [] { return Patched(BuildElf(GoodElf(false, 3)), 32, 0x1000); }, "Out of bounds section header table offset"},
    {"ElfSectionTablePastEnd", Reader::Elf32X86, [] { return Patched(BuildElf(GoodElf(false, 3)), 48, 200, 2); }, "Out of bounds section header table"},
    {"ElfProgramTableOffset", Reader::Elf64X64, [] { Bytes b = BuildElf(GoodElf(true, 62)); PutLE64(b, 32, 0x1000); return b; }, "Out of bounds program header table offset"},
    {"ElfProgramTablePastEnd", Reader::Elf32X86, [] { return Patched(BuildElf(GoodElf(false, 3)), 44, 200, 2); }, "Out of bounds program header table"},

    // PE
    {"PeGood32", Reader::Win32X86, [] { return BuildPe(GoodPe(false)); }, nullptr},
    {"PeGood64", Reader::Win32X64, [] { return BuildPe(GoodPe(true)); }, nullptr},
    {"PeTooSmall", Reader::Win32X86, [] { Bytes b = BuildPe(GoodPe(false)); b.resize(63); return b; }, "Too small"},
    {"PeNotMz", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), 0, 'Z' | ('M' << 8), 2); }, "Not MZ"},
    {"PeOffsetZero", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), 60, 0); }, "Bad offset to PE header"},
    {"PeOffsetPastEnd", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), 60, 0x1000); }, "Bad offset to PE header"},
    {"PeOffsetNearEnd", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), 60, 0x1000 - 24); }, "Bad offset to PE header"},
    {"PeMisaligned", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), 60, 0x41); }, "Misaligned PE header"},
    {"PeNoSignature", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), kPeHeader, 0x4E45); }, "no PE signature"},
    {"PeOptionalPastEnd", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), kPeHeader + 20, 0x1000 - kOpt, 2); }, "optional header past end of file"},
    {"PeOptionalNoMagic", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), kPeHeader + 20, 1, 2); }, "optional header no magic"},
    {"PeUnknownMagic", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), kOpt, 0x107, 2); }, "unrecognized magic"},
    {"PeOptionalTooShort", Reader::Win32X64, [] { return Patched(BuildPe(GoodPe(true)), kPeHeader + 20, 100, 2); }, "optional header too short"},
    {"PeDirectoryBeyondHeader", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), kPeHeader + 20, 96 + 8 * 5, 2); }, "malformed data directory"},
    {"PeDirectoryTooBig", Reader::Win32X86, [] { PeImage i = GoodPe(false); i.relocSize = 0x10001; return BuildPe(i); }, "malformed data directory"},
    {"Pe64ToX86", Reader::Win32X86, [] { return BuildPe(GoodPe(true)); }, "64 bit executables are not supported by this disassembler"},
    {"Pe32ToX64", Reader::Win32X64, [] { return BuildPe(GoodPe(false)); }, "32 bit executables are not supported by this disassembler"},
    {"PeOnlyData", Reader::Win32X86, [] { PeImage i = GoodPe(false); i.sections[0].name = ".data"; return BuildPe(i); },
     "Resource-only executables are not yet supported"},
    {"PeTextPrefixOnly", Reader::Win32X86, [] { PeImage i = GoodPe(false); i.sections[0].name = ".textbss"; return BuildPe(i); },
     "Resource-only executables are not yet supported"},
    {"PeSectionTablePastEnd", Reader::Win32X86, [] { return Patched(BuildPe(GoodPe(false)), kPeHeader + 6, 100, 2); }, "section table past end of file"},
    {"PeSectionPastEnd", Reader::Win32X86, [] { PeImage i = GoodPe(false); i.sections[0].rawOffset = 0xF00; return BuildPe(i); }, "section outside image"},
};

// Parameterised over kCases, so each row runs as its own test.
class HeaderCheck : public testing::TestWithParam<HeaderCase> {};

// Builds the row's image and requires the reader to start out reporting "uninitialized".
// CheckHeader must then succeed exactly when the row expects no message. Afterwards the message
// must equal the row's text, or be null after a success.
TEST_P(HeaderCheck, RefusesWithItsReason)
{
    const HeaderCase &c = GetParam();
    // `bytes` is declared before `reader`, so it is destroyed after it; MakeReader hands the
    // reader only a raw pointer into this vector, which therefore stays valid for the reader's
    // whole life.
    const Bytes bytes = c.image();
    auto reader = MakeReader(c.reader, bytes);
    // ASSERT ends the test here if the reader starts with any other message, so the later checks
    // only see a state that CheckHeader itself produced.
    ASSERT_STREQ(reader->FailureMessage(), "uninitialized");
    EXPECT_EQ(reader->CheckHeader(), c.message == nullptr);
    // Text is compared with STREQ, so a row must match the reader's wording exactly; after a
    // success the pointer itself must be null, and an empty string would fail.
    if (c.message)
        EXPECT_STREQ(reader->FailureMessage(), c.message);
    else
        EXPECT_EQ(reader->FailureMessage(), nullptr);
}

// Test names are taken from the rows, so gtest requires each row name to be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Readers, HeaderCheck, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HeaderCase> &info) { return std::string(info.param.name); });

} // namespace
