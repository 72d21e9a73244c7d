// The decoding x86-64 readers, PE and ELF: which fields of the code become references, that
// each follows its label when the label moves (the displacement counting from the end of the
// instruction, past any immediate) and comes back exactly when assembled, and that a damaged
// image is refused. Each image is a small one of the reader's format around a few
// hand-assembled instructions and a data section they refer to.
#include "imagebuilder.h"
#include "readers.h"
#include "roundtrip.h"

#include "vxpatch/program/assembleprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/encodeprogram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vxtest;
using namespace vxpatch;

// Where the code and the data lie in each format's image.
struct Layout {
    uint32_t codeRva, codeOffset, dataRva;
};

constexpr Layout kElfLayout = {0x400, 0x400, 0x1000};
constexpr Layout kPeLayout = {0x1000, 0x400, 0x2000};
constexpr uint32_t kOutside = 0x7FFF0000; // in no section or segment

const Layout &LayoutOf(Reader reader)
{
    return reader == Reader::Win32X64Rip ? kPeLayout : kElfLayout;
}

// One loaded segment over the whole file, .text, a read-only section of bytes that would
// decode as calls, and .data.
Bytes ElfWithCode(const Bytes &code)
{
    ElfImage e;
    e.is64 = true;
    e.machine = 62;
    e.type = 3;
    e.segments = {{1, 0, 0, 0x3000, 0x3000}};
    e.sections = {{1, kElfLayout.codeRva, kElfLayout.codeOffset, code.size(), 0, 6},
                  {1, 0x800, 0x800, 0x10, 0, 2},
                  {1, kElfLayout.dataRva, kElfLayout.dataRva, 0x100, 0, 3}};
    e.fileSize = 0x3000;
    Bytes image = BuildElf(e);
    std::copy(code.begin(), code.end(), image.begin() + kElfLayout.codeOffset);
    for (size_t at = 0x800; at < 0x810; at += 5)
        PutBytes(image, at, {0xE8, 0x00, 0x00, 0x00, 0x00});
    return image;
}

Bytes PeWithCode(const Bytes &code)
{
    PeImage p;
    p.plus = true;
    p.imageBase = 0x140000000ull;
    p.sizeOfImage = 0x3000;
    p.sections = {{".text", 0x400, kPeLayout.codeRva, 0x400, kPeLayout.codeOffset},
                  {".data", 0x100, kPeLayout.dataRva, 0x200, 0x800}};
    p.fileSize = 0xA00;
    Bytes image = BuildPe(p);
    std::copy(code.begin(), code.end(), image.begin() + kPeLayout.codeOffset);
    return image;
}

Bytes ImageWithCode(Reader reader, const Bytes &code)
{
    return reader == Reader::Win32X64Rip ? PeWithCode(code) : ElfWithCode(code);
}

// An instruction: the bytes up to its field, the address its field stands for (none for an
// instruction without one), and the immediate after the field.
enum class To { Nothing, Code, Data, Outside, ImageStart };
struct Piece {
    Bytes head;
    To to = To::Nothing;
    uint32_t offset = 0; // from the start of the code or data
    Bytes tail = {};
};

struct CodeCase {
    const char *name;
    std::vector<Piece> pieces;
    size_t unfound = 0; // pieces with a field that stay bytes
};

const CodeCase kCodeCases[] = {
    {"call, conditional jump and parity jump in the code",
     {{{0xE8}, To::Code, 0x40}, {{0x0F, 0x84}, To::Code, 0}, {{0x0F, 0x8A}, To::Code, 0x08}}},
    {"loads, stores and addresses of data",
     {{{0x48, 0x8B, 0x05}, To::Data, 0x10}, {{0x89, 0x05}, To::Data, 0x20}, {{0x4C, 0x8D, 0x25}, To::Data, 0}}},
    {"an immediate of each size after the displacement",
     {{{0x80, 0x3D}, To::Data, 0x08, {0x01}},
      {{0x66, 0xC7, 0x05}, To::Data, 0x10, {0x34, 0x12}},
      {{0x48, 0xC7, 0x05}, To::Data, 0x18, {0x78, 0x56, 0x34, 0x12}},
      {{0xF6, 0x05}, To::Data, 0x28, {0x80}}}},
    {"SSE, VEX and EVEX operands",
     {{{0xF3, 0x0F, 0x10, 0x05}, To::Data, 0x40},
      {{0x66, 0x0F, 0x3A, 0x0F, 0x05}, To::Data, 0x50, {0x04}},
      {{0xC5, 0xF8, 0x28, 0x05}, To::Data, 0x60},
      {{0x62, 0xF1, 0x7C, 0x48, 0x28, 0x05}, To::Data, 0x80}}},
    {"indirect call and jump through the data", {{{0xFF, 0x15}, To::Data, 0x30}, {{0xFF, 0x25}, To::Data, 0x38}}},
    {"a reference out of the image stays bytes", {{{0x48, 0x8B, 0x05}, To::Outside, 0}, {{0xE8}, To::Code, 0}}, 1},
    {"the walk steps over what is no instruction",
     {{{0x06, 0x06}}, {{0x48, 0x8B, 0x05}, To::Data, 0x10}}},
    {"a 32-bit RIP-relative address stays bytes", {{{0x67, 0x8B, 0x05}, To::Data, 0}, {{0xC3}}}, 1},
    // Its label would stand at the address encoded tables reserve for no label.
    {"a compare with the first byte of the image stays bytes", {{{0x80, 0x3D}, To::ImageStart, 0, {0x01}}}, 1},
};

struct Assembled {
    Bytes code;
    std::vector<Reference> references;
};

// Lays the pieces out from the start of the code; each field gets the displacement that
// makes its instruction mean its address.
Assembled Lay(const CodeCase &c, const Layout &layout)
{
    Assembled out;
    size_t fieldCount = 0;
    for (const Piece &piece : c.pieces) {
        out.code.insert(out.code.end(), piece.head.begin(), piece.head.end());
        if (piece.to == To::Nothing)
            continue;
        const auto field = static_cast<uint32_t>(layout.codeRva + out.code.size());
        const uint32_t end = field + 4 + static_cast<uint32_t>(piece.tail.size());
        const uint32_t meant = piece.to == To::Code         ? layout.codeRva + piece.offset
                               : piece.to == To::Data       ? layout.dataRva + piece.offset
                               : piece.to == To::ImageStart ? 0
                                                            : kOutside;
        const size_t at = out.code.size();
        out.code.resize(at + 4);
        PutLE32(out.code, at, meant - end);
        out.code.insert(out.code.end(), piece.tail.begin(), piece.tail.end());
        // Assembly counts from the end of the field, so the label stands the immediate's
        // size before the address meant.
        if (piece.to != To::Outside && piece.to != To::ImageStart && piece.head[0] != 0x67)
            out.references.push_back({InsnRel32, field, meant - static_cast<uint32_t>(piece.tail.size())});
        ++fieldCount;
    }
    EXPECT_EQ(out.references.size() + c.unfound, fieldCount) << "case table out of step";
    return out;
}

uint32_t Read32(const Bytes &bytes, size_t at)
{
    return uint32_t(bytes.at(at)) | uint32_t(bytes.at(at + 1)) << 8 | uint32_t(bytes.at(at + 2)) << 16
           | uint32_t(bytes.at(at + 3)) << 24;
}

class X64RipReaderTest : public testing::TestWithParam<Reader> {};

TEST_P(X64RipReaderTest, ReferencesAreFoundMovedAndRebuiltExactly)
{
    const Layout &layout = LayoutOf(GetParam());
    for (const CodeCase &c : kCodeCases) {
        SCOPED_TRACE(c.name);
        const Assembled laid = Lay(c, layout);
        const Bytes image = ImageWithCode(GetParam(), laid.code);
        Disassembled d = Disassemble(GetParam(), image);
        ASSERT_TRUE(d.ok) << d.reader->FailureMessage();
        EXPECT_EQ(References(*d.program), laid.references);

        // Every label moved on: each field now means its address moved as far, and no other
        // byte changes.
        constexpr uint32_t kDelta = 0x1010;
        EncodedProgram encoded;
        ASSERT_EQ(EncodeProgram(*d.program, &encoded), StatusOk);
        for (uint32_t &rva : encoded.rel32Rvas)
            rva += kDelta;
        ByteSink assembled;
        ASSERT_EQ(AssembleProgram(encoded, PatchFormat::Two, &assembled), StatusOk);
        Bytes moved(assembled.Data(), assembled.Data() + assembled.Size());
        ASSERT_EQ(moved.size(), image.size());
        for (const Reference &r : laid.references) {
            const size_t at = r.at - layout.codeRva + layout.codeOffset;
            EXPECT_EQ(Read32(moved, at), Read32(image, at) + kDelta) << r.at;
            PutLE32(moved, at, Read32(image, at));
        }
        EXPECT_TRUE(moved == image);

        const RoundTrip trip = Reassemble(d.program.get(), false);
        ASSERT_EQ(trip.failure, "");
        EXPECT_TRUE(trip.assembled == image);
    }
}

// The same images damaged: the reader refuses them rather than reading outside them.
TEST_P(X64RipReaderTest, DamagedImageIsRefused)
{
    const bool pe = GetParam() == Reader::Win32X64Rip;
    // The first section is .text in both formats; ELF puts the section headers after the
    // header and the one program header, PE the section table after the optional header.
    const size_t codeSize = pe ? PeOptionalHeaderOffset() + 112 + 16 * 8 + 16 : 64 + 56 + 32;
    const struct {
        const char *name;
        size_t at;
        uint32_t value;
    } bends[] = {
        {"code reaching past the end of the file", codeSize, 0x10000},
        {"no signature", pe ? size_t(kPeHeader) : 0, 0x12345678},
    };
    for (const auto &b : bends) {
        SCOPED_TRACE(b.name);
        Bytes image = ImageWithCode(GetParam(), {0xE8, 0, 0, 0, 0});
        ASSERT_TRUE(Disassemble(GetParam(), image).ok);
        PutLE32(image, b.at, b.value);
        EXPECT_FALSE(Disassemble(GetParam(), image).ok);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, X64RipReaderTest, testing::Values(Reader::Win32X64Rip, Reader::Elf64X64Rip),
                         [](const auto &info) { return info.param == Reader::Win32X64Rip ? "Pe" : "Elf"; });

// Where the program headers place .text elsewhere than its section header does, the walk
// would emit other bytes at a field than those read there; such fields stay bytes, so the
// image still comes back.
TEST(X64RipElfReader, FieldWhoseBytesTheWalkMeetsElsewhereStaysBytes)
{
    const CodeCase c = {"load", {{{0x48, 0x8B, 0x05}, To::Data, 0x10}}};
    Bytes image = ElfWithCode(Lay(c, kElfLayout).code);
    // The one segment now starts 0x10 bytes into the file at address 0.
    const size_t segment = 64;
    PutLE64(image, segment + 8, 0x10);
    Disassembled d = Disassemble(Reader::Elf64X64Rip, image);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(References(*d.program).empty());
    const RoundTrip trip = Reassemble(d.program.get(), false);
    ASSERT_EQ(trip.failure, "");
    EXPECT_TRUE(trip.assembled == image);
}

// Bytes of the relocation table are data even inside .text, and so is an instruction whose
// field overlaps an address the table names. Assembly sets the table aside without counting
// its bytes, so nothing after it in the section can be a relative reference.
TEST(X64RipPeReader, RelocationTableAndAbsoluteAddressesAreNotCode)
{
    Bytes code = {0xE8, 0, 0, 0, 0, 0xE8, 0, 0, 0, 0, 0x90, 0x90};
    code.resize(0x20);
    // The table at .text + 0x10: one block for the page of .text naming .text + 6.
    const Bytes table = {0x00, 0x10, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x06, 0xA0, 0x00, 0x00};
    std::copy(table.begin(), table.end(), code.begin() + 0x10);
    code[0x1C] = 0xE8; // a call right after the table: bytes
    PeImage p;
    p.plus = true;
    p.imageBase = 0x140000000ull;
    p.relocRva = kPeLayout.codeRva + 0x10;
    p.relocSize = 12;
    p.sections = {{".text", 0x400, kPeLayout.codeRva, 0x400, kPeLayout.codeOffset}};
    p.fileSize = 0x800;
    Bytes image = BuildPe(p);
    std::copy(code.begin(), code.end(), image.begin() + kPeLayout.codeOffset);
    Disassembled d = Disassemble(Reader::Win32X64Rip, image);
    ASSERT_TRUE(d.ok) << d.reader->FailureMessage();
    const uint32_t text = kPeLayout.codeRva;
    EXPECT_EQ(Rel32Positions(*d.program), (std::vector<uint32_t>{text + 1}));
    const RoundTrip trip = Reassemble(d.program.get(), false);
    ASSERT_EQ(trip.failure, "");
    EXPECT_TRUE(trip.assembled == image);
}

} // namespace
