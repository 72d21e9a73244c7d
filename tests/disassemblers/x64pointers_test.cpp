// The x86-64 ELF reader of pointer slots: which slots of relative relocations become absolute
// references beside the relative ones in code, that each follows its label when the label
// moves and comes back exactly when assembled, and that a damaged image is refused. Each
// image is a small position-independent one: a table of relative relocations, a list of
// packed ones, a little code, read-only data of pointers and an init array.
#include "imagebuilder.h"
#include "readers.h"
#include "roundtrip.h"

#include "vxpatch/program/assembleprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/encodeprogram.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace vxtest;
using namespace vxpatch;

// File offsets equal addresses: one loaded segment covers the file and 0x1000 bytes of
// memory beyond it.
constexpr uint32_t kRelaDyn = 0x200;
constexpr uint32_t kRelrDyn = 0x300;
constexpr uint32_t kCode = 0x400;
constexpr uint32_t kData = 0x1000;
constexpr uint32_t kInitArray = 0x1100;
constexpr uint32_t kFileSize = 0x3000;
constexpr uint64_t kRelative = 8; // R_X86_64_RELATIVE

struct Rela {
    uint64_t slot;
    uint64_t value;  // written into the slot
    uint64_t addend;
    uint64_t info = kRelative;
};

uint64_t Read64(const Bytes &bytes, size_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes.at(at + i);
    return value;
}

uint32_t Read32(const Bytes &bytes, size_t at)
{
    return static_cast<uint32_t>(Read64(bytes, at) & 0xFFFFFFFFu);
}

// A call to kCode + 0x10 and a LEA of kData + 0x40, then NOPs.
Bytes Code()
{
    Bytes code(0x20, 0x90);
    PutBytes(code, 0, {0xE8});
    PutLE32(code, 1, 0x10 - 5);
    PutBytes(code, 5, {0x48, 0x8D, 0x05});
    PutLE32(code, 8, kData + 0x40 - (kCode + 12));
    return code;
}

// `relr` is the packed list, written whole; each RELA entry's value goes into its slot when
// the slot lies in the file.
Bytes Image(const std::vector<Rela> &rela, const std::vector<uint64_t> &relr = {})
{
    ElfImage e;
    e.is64 = true;
    e.machine = 62;
    e.type = 3;
    e.segments = {{1, 0, 0, kFileSize, kFileSize + 0x1000}};
    const Bytes code = Code();
    e.sections = {{4, kRelaDyn, kRelaDyn, rela.size() * 24, 24, 2},
                  {19, kRelrDyn, kRelrDyn, relr.size() * 8, 8, 2},
                  {1, kCode, kCode, code.size(), 0, 6},
                  {1, kData, kData, 0x100, 0, 3},
                  {14, kInitArray, kInitArray, 0x10, 8, 3}};
    e.fileSize = kFileSize;
    Bytes image = BuildElf(e);
    std::copy(code.begin(), code.end(), image.begin() + kCode);
    for (size_t i = 0; i < rela.size(); ++i) {
        const size_t entry = kRelaDyn + i * 24;
        PutLE64(image, entry, rela[i].slot);
        PutLE64(image, entry + 8, rela[i].info);
        PutLE64(image, entry + 16, rela[i].addend);
        if (rela[i].slot + 8 <= kFileSize)
            PutLE64(image, rela[i].slot, rela[i].value);
    }
    for (size_t i = 0; i < relr.size(); ++i)
        PutLE64(image, kRelrDyn + i * 8, relr[i]);
    return image;
}

const std::vector<Reference> kCodeReferences = {{InsnRel32, kCode + 1, kCode + 0x10},
                                                {InsnRel32, kCode + 8, kData + 0x40}};

std::vector<Reference> WithCode(const std::vector<Reference> &pointers)
{
    std::vector<Reference> all = kCodeReferences;
    all.insert(all.end(), pointers.begin(), pointers.end());
    return all;
}

Disassembled Read(const Bytes &image)
{
    Disassembled d = Disassemble(Reader::Elf64X64Ptr, image);
    EXPECT_TRUE(d.ok) << (d.reader->FailureMessage() ? d.reader->FailureMessage() : "");
    return d;
}

void ExpectRebuilt(ParsedProgram *program, const Bytes &image)
{
    const RoundTrip trip = Reassemble(program, false);
    ASSERT_EQ(trip.failure, "");
    EXPECT_TRUE(trip.assembled == image);
}

// Pointers of every place a linker puts them: read-only data (a function and a datum), the
// init array, and slots named by the packed list, one by address and one by bitmap.
TEST(X64ElfPointers, SlotsOfEachKindAreFoundMovedAndRebuiltExactly)
{
    const Bytes image = Image({{kData + 0x10, kCode, kCode},
                               {kData + 0x18, kData + 0x40, kData + 0x40},
                               {kInitArray, kCode + 0x10, kCode + 0x10}},
                              {kData + 0x20, 0x3});
    Bytes withPacked = image;
    PutLE64(withPacked, kData + 0x20, kCode + 0x18);
    PutLE64(withPacked, kData + 0x28, kData);
    Disassembled d = Read(withPacked);
    ASSERT_TRUE(d.ok);
    const std::vector<Reference> expected = WithCode({{InsnAbs64, kData + 0x10, kCode},
                                                      {InsnAbs64, kData + 0x18, kData + 0x40},
                                                      {InsnAbs64, kData + 0x20, kCode + 0x18},
                                                      {InsnAbs64, kData + 0x28, kData},
                                                      {InsnAbs64, kInitArray, kCode + 0x10}});
    EXPECT_EQ(References(*d.program), expected);

    // Every label moved on: each field and slot now holds its target moved as far, and no
    // other byte changes.
    constexpr uint32_t kDelta = 0x1010;
    EncodedProgram encoded;
    ASSERT_EQ(EncodeProgram(*d.program, &encoded), StatusOk);
    for (uint32_t &rva : encoded.rel32Rvas)
        rva += kDelta;
    for (uint32_t &rva : encoded.abs32Rvas)
        rva += kDelta;
    ByteSink assembled;
    ASSERT_EQ(AssembleProgram(encoded, PatchFormat::Two, &assembled), StatusOk);
    Bytes moved(assembled.Data(), assembled.Data() + assembled.Size());
    ASSERT_EQ(moved.size(), withPacked.size());
    for (const Reference &r : expected) {
        SCOPED_TRACE(r.at);
        if (r.kind == InsnAbs64) {
            EXPECT_EQ(Read64(moved, r.at), Read64(withPacked, r.at) + kDelta);
            PutLE64(moved, r.at, Read64(withPacked, r.at));
        } else {
            EXPECT_EQ(Read32(moved, r.at), Read32(withPacked, r.at) + kDelta);
            PutLE32(moved, r.at, Read32(withPacked, r.at));
        }
    }
    EXPECT_TRUE(moved == withPacked);
    ExpectRebuilt(d.program.get(), withPacked);
}

TEST(X64ElfPointers, OnlySlotsHoldingAnAddressInTheImageAreTaken)
{
    const uint64_t symbolAddress = (uint64_t{5} << 32) | 1; // R_X86_64_64 of symbol 5
    const struct {
        const char *name;
        std::vector<Rela> rela;
        std::vector<Reference> pointers;
    } cases[] = {
        // The maker zeroes the addends of relative entries for the applier to recompute.
        {"a pointer whose addend was zeroed", {{kData + 0x10, kCode, 0}}, {{InsnAbs64, kData + 0x10, kCode}}},
        {"a slot the loader fills", {{kData + 0x10, 0, kCode}}, {}},
        {"a pointer out of the image", {{kData + 0x10, 0x7FFF0000, 0x7FFF0000}}, {}},
        {"a pointer above 4 GiB", {{kData + 0x10, 0x100000400, 0x100000400}}, {}},
        {"a symbol's address", {{kData + 0x10, kCode, kCode, symbolAddress}}, {}},
        {"a slot in the code", {{kCode + 0x18, kCode, kCode}}, {}},
        {"a slot without file data", {{kFileSize + 0x10, kCode, kCode}}, {}},
        {"a slot reaching past its section", {{kData + 0xFC, kCode, kCode}}, {}},
        {"slots that overlap", {{kData + 0x10, kCode, kCode}, {kData + 0x14, 0, 0}},
         {{InsnAbs64, kData + 0x10, kCode}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes image = Image(c.rela);
        Disassembled d = Read(image);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(References(*d.program), WithCode(c.pointers));
        ExpectRebuilt(d.program.get(), image);
    }
}

// The same image damaged: the reader refuses it rather than reading outside it or working
// without bound.
TEST(X64ElfPointers, DamagedImageIsRefused)
{
    const size_t sectionTable = 64 + 56;
    const struct {
        const char *name;
        std::function<void(Bytes &)> bend;
    } bends[] = {
        {"no signature", [](Bytes &image) { PutLE32(image, 0, 0x12345678); }},
        {"section table past the end of the file", [](Bytes &image) { PutLE64(image, 40, kFileSize); }},
        {"program headers past the end of the file", [](Bytes &image) { PutLE64(image, 32, kFileSize - 8); }},
        // More entries than the file has 8-byte words.
        {"every section a relocation table of the whole file",
         [](Bytes &image) {
             for (size_t s = 0; s < 5; ++s) {
                 const size_t header = sectionTable + s * 64;
                 PutLE32(image, header + 4, 4);
                 PutLE64(image, header + 24, 0);
                 PutLE64(image, header + 32, kFileSize);
                 PutLE64(image, header + 56, 24);
             }
         }},
    };
    for (const auto &b : bends) {
        SCOPED_TRACE(b.name);
        Bytes image = Image({{kData + 0x10, kCode, kCode}});
        ASSERT_TRUE(Disassemble(Reader::Elf64X64Ptr, image).ok);
        b.bend(image);
        EXPECT_FALSE(Disassemble(Reader::Elf64X64Ptr, image).ok);
    }
}

} // namespace
