// The arm64 readers, Mach-O and ELF: which instructions and slots become references, that
// every one comes back exactly when assembled and follows its label when the label moves,
// and that a damaged image is refused. Each image is a small one of the reader's format
// around a few hand-assembled instructions and a data section of pointers.
#include "imagebuilder.h"
#include "readers.h"
#include "roundtrip.h"

#include "vxpatch/program/a64instructions.h"
#include "vxpatch/program/assembleprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/encodeprogram.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vxtest;
using namespace vxpatch;

constexpr uint32_t kCode = 0x400;  // code RVA and file offset in both formats
constexpr uint32_t kData = 0x1000; // data section: RVA and file offset
constexpr uint32_t kLinkEdit = 0x2000;
constexpr uint64_t kMachoBase = 0x100000000ull;
constexpr uint32_t kRelaDyn = 0x200;

uint64_t ReadLE64(const Bytes &bytes, size_t at)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i)
        value = (value << 8) | bytes.at(at + i);
    return value;
}

uint32_t WordAt(const Bytes &bytes, size_t at)
{
    return ReadA64Word(bytes.data() + at);
}

void PutWords(Bytes &bytes, size_t at, const std::vector<uint32_t> &words)
{
    for (uint32_t word : words) {
        PutLE32(bytes, at, word);
        at += 4;
    }
}

// A command holding the rebase opcodes at the start of the link-edit segment.
Bytes DyldInfoCommand(uint32_t rebaseSize)
{
    Bytes command(48);
    PutLE32(command, 0, 0x80000022);
    PutLE32(command, 4, 48);
    PutLE32(command, 8, kLinkEdit);
    PutLE32(command, 12, rebaseSize);
    return command;
}

Bytes ChainedFixupsCommand(uint32_t size)
{
    Bytes command(16);
    PutLE32(command, 0, 0x80000034);
    PutLE32(command, 4, 16);
    PutLE32(command, 8, kLinkEdit);
    PutLE32(command, 12, size);
    return command;
}

// Page zero, text with the code section, data with one data section, link-edit; the pointers
// of the data section are named by rebase opcodes, or by chained fixups.
Bytes MachoImageWith(const std::vector<uint32_t> &code, const std::vector<uint8_t> &linkEdit,
                     bool chained = false)
{
    MachoImage m;
    m.cputype = 0x0100000C;
    m.filetype = 6;
    m.segments = {{0, kMachoBase, 0, 0, {}},
                  {kMachoBase, 0x1000, 0, 0x1000, {{kMachoBase + kCode, code.size() * 4, kCode}}},
                  {kMachoBase + kData, 0x1000, kData, 0x1000, {{kMachoBase + kData, 0x100, kData, 0}}},
                  {kMachoBase + kLinkEdit, 0x1000, kLinkEdit, 0x200, {}}};
    const auto size = static_cast<uint32_t>(linkEdit.size());
    m.commands = {chained ? ChainedFixupsCommand(size) : DyldInfoCommand(size)};
    m.fileSize = kLinkEdit + 0x200;
    Bytes image = BuildMacho(m);
    PutWords(image, kCode, code);
    std::copy(linkEdit.begin(), linkEdit.end(), image.begin() + kLinkEdit);
    return image;
}

// Rebase the pointers at data offsets 0x10 and 0x18.
const std::vector<uint8_t> kTwoRebases = {0x11, 0x22, 0x10, 0x52, 0x00};

// The data section's two pointers: to the code and into the data.
void PutPointers(Bytes &image, uint64_t base)
{
    PutLE64(image, kData + 0x10, base + kCode);
    PutLE64(image, kData + 0x18, base + kData + 0x40);
}

Bytes MachoWithCode(const std::vector<uint32_t> &code)
{
    Bytes image = MachoImageWith(code, kTwoRebases);
    PutPointers(image, kMachoBase);
    return image;
}

// One loaded segment over the whole file; .rela.dyn with an R_AARCH64_RELATIVE entry for
// each pointer, .text and .data.
Bytes ElfWithCode(const std::vector<uint32_t> &code, const std::vector<ElfSection> &more = {})
{
    ElfImage e;
    e.is64 = true;
    e.machine = 183;
    e.type = 3;
    e.segments = {{1, 0, 0, 0x3000, 0x3000}};
    e.sections = {{4, kRelaDyn, kRelaDyn, 48, 24, 2},
                  {1, kCode, kCode, code.size() * 4, 0, 6},
                  {1, kData, kData, 0x100, 0, 3}};
    e.sections.insert(e.sections.end(), more.begin(), more.end());
    e.fileSize = 0x3000;
    Bytes image = BuildElf(e);
    PutWords(image, kCode, code);
    PutPointers(image, 0);
    for (uint32_t i = 0; i < 2; ++i) {
        const size_t entry = kRelaDyn + i * 24;
        PutLE64(image, entry, kData + 0x10 + i * 8);
        PutLE64(image, entry + 8, 1027);
        PutLE64(image, entry + 16, ReadLE64(image, kData + 0x10 + i * 8));
    }
    return image;
}

const std::vector<Reference> kPointerReferences = {{InsnAbs64, kData + 0x10, kCode},
                                                   {InsnAbs64, kData + 0x18, kData + 0x40}};

struct CodeCase {
    const char *name;
    std::vector<uint32_t> code; // at kCode
    std::vector<Reference> references;
};

constexpr uint32_t kNop = 0xD503201F;

const CodeCase kCodeCases[] = {
    {"BL forward and B backward", {0x94000010, 0x17FFFFFF},
     {{InsnA64Branch, kCode, kCode + 0x40}, {InsnA64Branch, kCode + 4, kCode}}},
    {"B.NE, CBZ and TBNZ", {0x54000041, 0xB4000043, 0x37180085},
     {{InsnA64PcRelative, kCode, kCode + 8},
      {InsnA64PcRelative, kCode + 4, kCode + 12},
      {InsnA64PcRelative, kCode + 8, kCode + 0x18}}},
    {"ADR and literal LDR into the data", {0x10006001, 0x58006022},
     {{InsnA64PcRelative, kCode, kData}, {InsnA64PcRelative, kCode + 4, kData + 8}}},
    {"ADRP with the ADD after it is one reference", {0xB0000008, 0x91010100},
     {{InsnA64PcRelative, kCode, kData + 0x40}, {InsnA64Low12, kCode + 4, 0}}},
    {"ADRP with its LDR two instructions on", {0xB0000009, kNop, 0xF9400D21},
     {{InsnA64PcRelative, kCode, kData + 0x18}, {InsnA64Low12, kCode + 8, 0}}},
    {"users of one ADRP at its address, and one elsewhere", {0xB0000008, 0xF9400D00, 0xF9000D01, 0xF9401102},
     {{InsnA64PcRelative, kCode, kData + 0x18},
      {InsnA64Low12, kCode + 4, 0},
      {InsnA64Low12, kCode + 8, 0}}},
    {"ADRP without a user refers to its page", {0xB0000008, kNop},
     {{InsnA64PcRelative, kCode, kData}}},
    {"ADRP into the register again before the user", {0xB0000008, 0xD0000008, 0x91010100},
     {{InsnA64PcRelative, kCode, kData},
      {InsnA64PcRelative, kCode + 4, kLinkEdit + 0x40},
      {InsnA64Low12, kCode + 8, 0}}},
    {"a user without its ADRP stays bytes", {0x91010100, kNop}, {}},
    {"a call out of the image stays bytes", {0x94004000}, {}},
};

// The encoded program of `program` with every label `delta` further on.
EncodedProgram MovedProgram(const ParsedProgram &program, uint32_t delta)
{
    EncodedProgram encoded;
    EXPECT_EQ(EncodeProgram(program, &encoded), StatusOk);
    for (uint32_t &rva : encoded.rel32Rvas)
        rva += delta;
    for (uint32_t &rva : encoded.abs32Rvas)
        rva += delta;
    return encoded;
}

// That every reference in `moved` (`image` assembled with labels `delta` further on) refers
// to its target moved by `delta`, a low-12 user completing the ADRP before it.
void ExpectReferencesMoved(const Bytes &image, const Bytes &moved,
                           const std::vector<Reference> &references, uint32_t delta)
{
    uint32_t adrpAddress = 0;
    for (const Reference &r : references) {
        SCOPED_TRACE(r.at);
        const uint32_t target = r.target + delta;
        if (r.kind == InsnAbs64) {
            EXPECT_EQ(ReadLE64(moved, r.at), (ReadLE64(image, r.at) & ~0xFFFFFFFFull) | target);
            continue;
        }
        const uint32_t word = WordAt(moved, r.at);
        if (r.kind == InsnA64Low12) {
            uint32_t base, scale;
            ASSERT_TRUE(IsLow12User(word, &base, &scale));
            EXPECT_EQ(Low12Offset(word, scale), adrpAddress & 0xFFF);
            continue;
        }
        if (PcRelativeForm(word) == A64Form::Adrp) {
            EXPECT_EQ(PcRelativeTarget(word, r.at), target & ~0xFFFu);
            adrpAddress = target;
        } else {
            EXPECT_EQ(PcRelativeTarget(word, r.at), target);
        }
    }
}

class A64CodeTest : public testing::TestWithParam<Reader> {
protected:
    Bytes Image(const std::vector<uint32_t> &code) const
    {
        return GetParam() == Reader::MachOA64 ? MachoWithCode(code) : ElfWithCode(code);
    }
};

TEST_P(A64CodeTest, ReferencesAreFoundMovedAndRebuiltExactly)
{
    for (const CodeCase &c : kCodeCases) {
        SCOPED_TRACE(c.name);
        const Bytes image = Image(c.code);
        Disassembled d = Disassemble(GetParam(), image);
        ASSERT_TRUE(d.ok) << d.reader->FailureMessage();
        std::vector<Reference> expected = c.references;
        expected.insert(expected.end(), kPointerReferences.begin(), kPointerReferences.end());
        EXPECT_EQ(References(*d.program), expected);

        const EncodedProgram moved = MovedProgram(*d.program, 0x1010);
        ByteSink assembled;
        ASSERT_EQ(AssembleProgram(moved, PatchFormat::Two, &assembled), StatusOk);
        ASSERT_EQ(assembled.Size(), image.size());
        ExpectReferencesMoved(image, Bytes(assembled.Data(), assembled.Data() + assembled.Size()),
                              expected, 0x1010);

        const RoundTrip trip = Reassemble(d.program.get(), false);
        ASSERT_EQ(trip.failure, "");
        EXPECT_TRUE(trip.assembled == image);
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, A64CodeTest, testing::Values(Reader::MachOA64, Reader::Elf64A64),
                         [](const auto &info) { return info.param == Reader::MachOA64 ? "MachO" : "Elf"; });

bool HasInstruction(const ParsedProgram &program, InstructionKind kind)
{
    for (const Instruction &insn : program.Instructions()) {
        if (insn.kind == kind)
            return true;
    }
    return false;
}

TEST(A64ElfRelocations, TableOfTheSlotsIsRegeneratedWithTheirNewAddresses)
{
    const Bytes image = ElfWithCode({kNop});
    Disassembled d = Disassemble(Reader::Elf64A64, image);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(HasInstruction(*d.program, InsnElfA64Relocs));
    ByteSink assembled;
    ASSERT_EQ(AssembleProgram(MovedProgram(*d.program, 0x20), PatchFormat::Two, &assembled), StatusOk);
    const Bytes moved(assembled.Data(), assembled.Data() + assembled.Size());
    ASSERT_EQ(moved.size(), image.size());
    for (uint32_t i = 0; i < 2; ++i) {
        const size_t entry = kRelaDyn + i * 24;
        EXPECT_EQ(ReadLE64(moved, entry), kData + 0x10 + i * 8);
        EXPECT_EQ(ReadLE64(moved, entry + 8), 1027u);
        EXPECT_EQ(ReadLE64(moved, entry + 16), ReadLE64(moved, kData + 0x10 + i * 8));
        EXPECT_EQ(ReadLE64(moved, entry + 16), ReadLE64(image, entry + 16) + 0x20);
    }
}

// A table that is not exactly the slots' entries stays bytes; the slots stay references.
TEST(A64ElfRelocations, TableThatDiffersStaysBytes)
{
    const struct {
        const char *name;
        void (*bend)(Bytes &image);
    } bends[] = {
        {"first slot left for the loader to fill", [](Bytes &image) { PutLE64(image, kData + 0x10, 0); }},
        {"entries out of address order",
         [](Bytes &image) {
             for (size_t field = 0; field < 24; field += 8) {
                 const uint64_t first = ReadLE64(image, kRelaDyn + field);
                 PutLE64(image, kRelaDyn + field, ReadLE64(image, kRelaDyn + 24 + field));
                 PutLE64(image, kRelaDyn + 24 + field, first);
             }
         }},
    };
    for (const auto &b : bends) {
        SCOPED_TRACE(b.name);
        Bytes image = ElfWithCode({kNop});
        b.bend(image);
        Disassembled d = Disassemble(Reader::Elf64A64, image);
        ASSERT_TRUE(d.ok);
        EXPECT_FALSE(HasInstruction(*d.program, InsnElfA64Relocs));
        const RoundTrip trip = Reassemble(d.program.get(), false);
        ASSERT_EQ(trip.failure, "");
        EXPECT_TRUE(trip.assembled == image);
    }
}

// The table is left to assembly only where it lies whole in one section the image is read
// by; a loaded section that starts inside it takes its place, and the table stays bytes.
TEST(A64ElfRelocations, TableCutShortByAnotherSectionStaysBytes)
{
    const Bytes image = ElfWithCode({kNop}, {{1, 0x100, 0x100, 0x10, 0, 2}, {1, 0x1F0, 0x1F0, 0x18, 0, 2}});
    Disassembled d = Disassemble(Reader::Elf64A64, image);
    ASSERT_TRUE(d.ok);
    EXPECT_FALSE(HasInstruction(*d.program, InsnElfA64Relocs));
    const RoundTrip trip = Reassemble(d.program.get(), false);
    ASSERT_EQ(trip.failure, "");
    EXPECT_TRUE(trip.assembled == image);
}

TEST(A64ElfRelocations, PackedRelativeRelocationsNameTheirSlots)
{
    ElfImage e;
    e.is64 = true;
    e.machine = 183;
    e.segments = {{1, 0, 0, 0x3000, 0x3000}};
    e.sections = {{19, kRelaDyn, kRelaDyn, 16, 8, 2}, {1, kCode, kCode, 4, 0, 6}, {1, kData, kData, 0x100, 0, 3}};
    e.fileSize = 0x3000;
    Bytes image = BuildElf(e);
    PutLE32(image, kCode, kNop);
    // The slot at 0x1010, then a bitmap for the slots 2 and 5 after it (0x1020 and 0x1038).
    PutLE64(image, kRelaDyn, kData + 0x10);
    PutLE64(image, kRelaDyn + 8, 1 | (1u << 2) | (1u << 5));
    for (uint32_t slot : {0x10u, 0x20u, 0x38u})
        PutLE64(image, kData + slot, kCode + slot);
    Disassembled d = Disassemble(Reader::Elf64A64, image);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(References(*d.program), (std::vector<Reference>{{InsnAbs64, kData + 0x10, kCode + 0x10},
                                                             {InsnAbs64, kData + 0x20, kCode + 0x20},
                                                             {InsnAbs64, kData + 0x38, kCode + 0x38}}));
    const RoundTrip trip = Reassemble(d.program.get(), false);
    ASSERT_EQ(trip.failure, "");
    EXPECT_TRUE(trip.assembled == image);
}

// Rebase opcodes and chains of fixups, each naming slots of the data section.
struct PointerCase {
    const char *name;
    std::vector<uint8_t> linkEdit;
    bool chained;
    std::vector<uint32_t> slots; // data offsets of the pointers found
};

// Chained fixups: version 0, starts at 0x20; four segments, the data segment's starts at
// 0x20 + 0x14: 4 KiB pages, format 6, one page whose chain starts at 0x10.
std::vector<uint8_t> ChainedFixups()
{
    Bytes blob(0x60);
    PutLE32(blob, 4, 0x20);
    PutLE32(blob, 0x20, 4);
    PutLE32(blob, 0x20 + 4 + 2 * 4, 0x14);
    const size_t starts = 0x34;
    PutLE32(blob, starts, 24);
    PutLE16(blob, starts + 4, 0x1000);
    PutLE16(blob, starts + 6, 6);
    PutLE16(blob, starts + 20, 1);
    PutLE16(blob, starts + 22, 0x10);
    return blob;
}

const PointerCase kPointerCases[] = {
    {"rebase a few times", {0x11, 0x22, 0x10, 0x52, 0x00}, false, {0x10, 0x18}},
    {"rebase a counted number of times", {0x11, 0x22, 0x10, 0x60, 0x03}, false, {0x10, 0x18, 0x20}},
    {"add to the address, then rebase", {0x11, 0x22, 0x00, 0x30, 0x20, 0x51}, false, {0x20}},
    {"add pointers to the address, then rebase", {0x11, 0x22, 0x00, 0x43, 0x51}, false, {0x18}},
    {"rebase and add to the address", {0x11, 0x22, 0x00, 0x70, 0x08, 0x51}, false, {0x00, 0x10}},
    {"rebase times, skipping", {0x11, 0x22, 0x00, 0x80, 0x03, 0x08}, false, {0x00, 0x10, 0x20}},
    {"rebase of another type", {0x12, 0x22, 0x00, 0x51}, false, {}},
    {"chain of fixups past a bind", ChainedFixups(), true, {0x10, 0x20}},
};

TEST(A64MachoPointers, RebaseInformationNamesTheSlots)
{
    for (const PointerCase &c : kPointerCases) {
        SCOPED_TRACE(c.name);
        Bytes image = MachoImageWith({kNop}, c.linkEdit, c.chained);
        for (uint32_t slot = 0; slot < 0x40; slot += 8)
            PutLE64(image, kData + slot, kMachoBase + kCode + slot);
        if (c.chained) {
            // Offsets from the image with the next slot 2 words on; the middle one a bind.
            PutLE64(image, kData + 0x10, (2ull << 51) | (kCode + 0x10));
            PutLE64(image, kData + 0x18, (1ull << 63) | (2ull << 51) | 7);
            PutLE64(image, kData + 0x20, kCode + 0x20);
        }
        Disassembled d = Disassemble(Reader::MachOA64, image);
        ASSERT_TRUE(d.ok);
        std::vector<Reference> expected;
        for (uint32_t slot : c.slots)
            expected.push_back({InsnAbs64, kData + slot, kCode + slot});
        EXPECT_EQ(References(*d.program), expected);
        const RoundTrip trip = Reassemble(d.program.get(), false);
        ASSERT_EQ(trip.failure, "");
        EXPECT_TRUE(trip.assembled == image);
    }
}

// An encoded address table marks an index no label claims with 0xFFFFFFFF, so nothing may
// refer there as a label: such a pointer, and a branch there, stay bytes.
TEST(A64Readers, NothingRefersToTheLastAddress)
{
    for (Reader reader : {Reader::MachOA64, Reader::Elf64A64}) {
        Bytes image = reader == Reader::MachOA64 ? MachoWithCode({kNop}) : ElfWithCode({kNop});
        PutLE64(image, kData + 0x18, 0xFFFFFFFFull);
        Disassembled d = Disassemble(reader, image);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(References(*d.program), (std::vector<Reference>{kPointerReferences[0]}));
        const RoundTrip trip = Reassemble(d.program.get(), false);
        ASSERT_EQ(trip.failure, "");
        EXPECT_TRUE(trip.assembled == image);
    }
}

// Images whose headers pass but whose rebase information cannot be followed: disassembly
// fails instead of reading outside the image or working without end.
struct DamageCase {
    const char *name;
    std::vector<uint8_t> linkEdit;
    bool chained;
};

std::vector<uint8_t> RewindingRebases()
{
    std::vector<uint8_t> opcodes = {0x11};
    while (opcodes.size() < 0x1F0) // 15 rebases each time, from the start again
        opcodes.insert(opcodes.end(), {0x22, 0x00, 0x5F});
    return opcodes;
}

std::vector<uint8_t> BentFixups(size_t at, uint32_t value, int width = 4)
{
    Bytes blob = ChainedFixups();
    if (width == 2)
        PutLE16(blob, at, static_cast<uint16_t>(value));
    else
        PutLE32(blob, at, value);
    return blob;
}

const DamageCase kDamageCases[] = {
    {"rebase past its segment's data", {0x11, 0x22, 0x00, 0x30, 0x80, 0x20, 0x51}, false},
    {"rebase in a segment that does not exist", {0x11, 0x27, 0x00, 0x51}, false},
    {"rebase without a segment", {0x11, 0x51}, false},
    {"rebases without end", {0x11, 0x22, 0x00, 0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, false},
    {"rebases over the same slots again and again", RewindingRebases(), false},
    {"unknown rebase opcode", {0x11, 0x90}, false},
    {"rebase opcode cut short", {0x11, 0x22, 0x80}, false},
    {"fixups of another version", BentFixups(0, 1), true},
    {"fixup starts outside the fixups", BentFixups(4, 0x5E), true},
    {"segment starts outside the fixups", BentFixups(0x20 + 4 + 2 * 4, 0x50), true},
    {"page starts outside the fixups", BentFixups(0x34 + 20, 0x30, 2), true},
    {"chain leaving its segment", BentFixups(0x34 + 22, 0xFFC, 2), true},
};

TEST(A64MachoPointers, DamagedRebaseInformationIsRefused)
{
    for (const DamageCase &c : kDamageCases) {
        SCOPED_TRACE(c.name);
        Bytes image = MachoImageWith({kNop}, c.linkEdit, c.chained);
        if (c.chained)
            PutLE64(image, kData + 0xFFC, 1ull << 51);
        Disassembled d = Disassemble(Reader::MachOA64, image);
        EXPECT_TRUE(d.reader->HeaderChecked());
        EXPECT_FALSE(d.ok);
    }
}

TEST(A64ElfRelocations, RelocationSectionsCoveringTheFileOverAndOverAreRefused)
{
    ElfImage e;
    e.is64 = true;
    e.machine = 183;
    e.segments = {{1, 0, 0, 0x3000, 0x3000}};
    e.sections = {{1, kCode, kCode, 4, 0, 6}};
    e.sections.insert(e.sections.end(), 4, ElfSection{4, 0, 0, 0x2FE8, 24, 0});
    e.fileSize = 0x3000;
    Disassembled d = Disassemble(Reader::Elf64A64, BuildElf(e));
    EXPECT_TRUE(d.reader->HeaderChecked());
    EXPECT_FALSE(d.ok);
}

} // namespace
