// Patches that leave the frame search table of an ELF image (.eh_frame_hdr) to the applier.
// The images are the linker's (a 64- and a 32-bit release pair of the fixtures); the cases
// that must not be recomputed are those images bent in one place, and the frame sections of
// the reader's own cases are written here record by record.
#include "madepatches.h"
#include "patchbuilder.h"

#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/sidedata/framesearch.h"
#include "vxpatch/sidedata/frametables.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace vxtest;
using vxpatch::PatchFormat;

namespace {

constexpr auto kFrameTables = vxpatch::PatchBodyForm::RecomputedFrameTables;

struct Section {
    size_t offset = 0, size = 0, nameAt = 0;
};

// The section called `name` of a little-endian ELF image, with where its name is written.
Section FindSection(const Bytes &image, const std::string &name)
{
    const bool is64 = image[4] == 2;
    const size_t table = is64 ? vxpatch::ReadLE64(&image[40]) : vxpatch::ReadLE32(&image[32]);
    const size_t count = vxpatch::ReadLE16(&image[is64 ? 60 : 48]);
    const size_t entry = is64 ? 64 : 40;
    auto field = [&](size_t index, size_t at64, size_t at32) -> size_t {
        const uint8_t *s = &image[table + index * entry];
        return is64 ? vxpatch::ReadLE64(s + at64) : vxpatch::ReadLE32(s + at32);
    };
    const size_t names = field(vxpatch::ReadLE16(&image[is64 ? 62 : 50]), 24, 16);
    for (size_t i = 0; i < count; ++i) {
        const size_t nameAt = names + vxpatch::ReadLE32(&image[table + i * entry]);
        if (name == reinterpret_cast<const char *>(&image[nameAt]))
            return {field(i, 24, 16), field(i, 32, 20), nameAt};
    }
    ADD_FAILURE() << "no section " << name;
    return {};
}

TEST(FrameTablesTest, LinkedImagesRoundTripWithTheirTableLeftOut)
{
    for (const char *name : {"elf_x64", "elf_x86"}) {
        SCOPED_TRACE(name);
        const Bytes oldFile = FirstRelease(name), newFile = SecondRelease(name);
        const Made made = MakeWith(oldFile, newFile);
        EXPECT_EQ(1u, RecomputedTableCount(made.patch, kFrameTables));
        EXPECT_EQ(1u, made.report.recomputedFrameTables);
        const Section header = FindSection(newFile, ".eh_frame_hdr");
        EXPECT_EQ(8 * vxpatch::ReadLE32(&newFile[header.offset + 8]),
                  made.report.recomputedFrameTableBytes);
        ExpectAppliesTo(oldFile, made.patch, newFile);
        ExpectRefusedOnDisk(oldFile, made.patch, PatchFormat::One, vxpatch::StatusBadVersion);
        // A format-1 patch of the same files is made as it always was.
        const Made formatOne = MakeWith(oldFile, newFile, PatchFormat::One);
        EXPECT_EQ(0u, formatOne.report.recomputedFrameTables);
        ExpectAppliesTo(oldFile, formatOne.patch, newFile, PatchFormat::One);
    }
}

// The maker recomputes only a table equal to the one the frame section gives; any other is
// carried as it is, and the file still comes out exact.
TEST(FrameTablesTest, TablesTheApplierWouldNotWriteStayInThePatch)
{
    for (const char *name : {"elf_x64", "elf_x86"}) {
        SCOPED_TRACE(name);
        const Bytes oldFile = FirstRelease(name), newFile = SecondRelease(name);
        const Section header = FindSection(newFile, ".eh_frame_hdr");
        const Section frames = FindSection(newFile, ".eh_frame");
        const size_t firstPair = header.offset + 12;
        const auto bent = [&newFile](size_t at, std::initializer_list<uint8_t> bytes) {
            Bytes file = newFile;
            std::copy(bytes.begin(), bytes.end(), file.begin() + at);
            return file;
        };
        Bytes swapped = newFile; // the first two pairs out of order
        std::swap_ranges(swapped.begin() + firstPair, swapped.begin() + firstPair + 8,
                         swapped.begin() + firstPair + 8);
        Bytes moved = newFile; // the first description starts elsewhere than its pair says
        const size_t firstStart = frames.offset + 0x18 + 8;
        moved[firstStart] ^= 0x10;
        const struct {
            const char *name;
            Bytes newFile;
        } cases[] = {
            {"pairs out of order", swapped},
            {"a pair naming another description", bent(firstPair + 4, {0x55})},
            {"a description the table does not match", moved},
            {"one description fewer counted", bent(header.offset + 8, {uint8_t(newFile[header.offset + 8] - 1)})},
            {"no header section", bent(header.nameAt + 9, {'X'})},
            {"no frame section", bent(frames.nameAt + 1, {'X'})},
            {"pairs in another encoding", bent(header.offset + 3, {0x1B})},
            {"a common entry of an unknown augmentation", bent(frames.offset + 9, {'x', 'R'})},
            {"a record running past its section", bent(frames.offset, {0xF0, 0xFF, 0xFF, 0x0F})},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const Made made = MakeWith(oldFile, c.newFile);
            EXPECT_EQ(0u, RecomputedTableCount(made.patch, kFrameTables));
            ExpectAppliesTo(oldFile, made.patch, c.newFile);
        }
    }
}

Bytes Table(const vxpatch::FrameSearchTable &t)
{
    return Concat(Varints({t.pairs, t.count, t.base, t.frames, t.frameLength, t.frameAddress}),
                  Bytes{t.pointerSize});
}

TEST(FrameTablesTest, DamagedLayoutsAreRefusedAndNothingIsWritten)
{
    const Bytes oldFile = FirstRelease("elf_x64"), newFile = SecondRelease("elf_x64");
    const Made made = MakeWith(oldFile, newFile);
    ASSERT_EQ(1u, RecomputedTableCount(made.patch, kFrameTables));
    const SplitPatch split = SplitAround(made.patch, vxpatch::PatchBodyForm::RecomputedFrameTables);
    vxpatch::ByteSource source;
    source.Init(split.layout.data(), split.layout.size());
    vxpatch::RecomputedFrameTables read;
    ASSERT_EQ(vxpatch::StatusOk, read.Read(&source));
    const vxpatch::FrameSearchTable real = read.Tables()[0];
    const auto with = [&real](auto change) {
        vxpatch::FrameSearchTable table = real;
        change(table);
        return Table(table);
    };
    const uint32_t size = static_cast<uint32_t>(newFile.size());
    const Bytes noOldRanges = Varints({0}), one = Varints({1});
    const struct {
        const char *name;
        Bytes tables;
        uint32_t status;
    } cases[] = {
        {"pairs beyond the new file", Concat(one, with([&](auto &t) { t.pairs = size - 8; })),
         vxpatch::StatusBadBase},
        {"frame section beyond the new file",
         Concat(one, with([&](auto &t) { t.frameLength = size - t.frames + 1; })), vxpatch::StatusBadBase},
        {"pairs inside the frame section", Concat(one, with([](auto &t) { t.pairs = t.frames + 8; })),
         vxpatch::StatusBadHeader},
        {"two tables overlapping", Concat(Varints({2}), Concat(Table(real), with([](auto &t) { t.pairs += 8; }))),
         vxpatch::StatusBadHeader},
        {"addresses of 2 bytes", Concat(one, with([](auto &t) { t.pointerSize = 2; })),
         vxpatch::StatusBadHeader},
        {"no pairs", Concat(one, with([](auto &t) { t.count = 0; })), vxpatch::StatusBadHeader},
        {"65 tables", Varints({65}), vxpatch::StatusBadHeader},
        {"fewer pairs than descriptions", Concat(one, with([](auto &t) { t.count -= 1; })),
         vxpatch::StatusBadCrc},
        {"a frame section that is none", Concat(one, with([](auto &t) { t.frames = 0; })),
         vxpatch::StatusBadCrc},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefusedOnDisk(oldFile, Concat(split.head, Concat(noOldRanges, Concat(c.tables, split.body))),
                            vxpatch::kNewestFormat, c.status);
    }
    const Bytes oldRangeBeyond = Concat(Varints({1, uint32_t(oldFile.size()), 8}), Varints({0}));
    ExpectRefusedOnDisk(oldFile, Concat(split.head, Concat(oldRangeBeyond, split.body)),
                        vxpatch::kNewestFormat, vxpatch::StatusBadBase);
    // A prefix of the other kind where the body's form belongs.
    const Bytes twice = Concat(split.head, Concat(split.layout, Concat(Varints({3}), Varints({0, 0}))));
    EXPECT_EQ(vxpatch::StatusBadHeader, ApplyInMemory(oldFile, twice));
    // The same layout with the real body applies: the cases above differ from it in their
    // layout alone.
    ExpectAppliesTo(oldFile, Concat(split.head, Concat(split.layout, split.body)), newFile);
}

// Frame sections written record by record, at address 0x1000 with the header at 0x800.
struct Frames {
    Bytes bytes;

    void Record(uint32_t id, const Bytes &body)
    {
        Bytes record(8);
        PutLE32(record, 0, static_cast<uint32_t>(4 + body.size()));
        PutLE32(record, 4, id);
        bytes = Concat(Concat(bytes, record), body);
    }
    // A common entry of version 1 with `augmentation` and its data.
    size_t Cie(const std::string &augmentation, const Bytes &data)
    {
        const size_t at = bytes.size();
        Bytes body = {1};
        body = Concat(Concat(body, ToBytes(augmentation)), Bytes{0, 1, 0x78, 16});
        if (!augmentation.empty())
            body = Concat(Concat(body, Bytes{uint8_t(data.size())}), data);
        Record(0, body);
        return at;
    }
    // A description of the common entry at `cie` whose start field holds `start`.
    size_t Fde(size_t cie, const Bytes &start)
    {
        const size_t at = bytes.size();
        Record(static_cast<uint32_t>(at + 4 - cie), Concat(start, Bytes(4)));
        return at;
    }
    static void PutLE32(Bytes &b, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

Bytes LE(uint64_t value, size_t size)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    return bytes;
}

bool Search(const Frames &frames, uint8_t pointerSize, std::vector<std::pair<uint32_t, uint32_t>> *pairs,
            size_t limit = 100)
{
    const vxpatch::FrameSection section{frames.bytes.data(), frames.bytes.size(), 0x1000,
                                        pointerSize, 0x800};
    vxpatch::GrowableArray<vxpatch::FrameSearchEntry> entries;
    const bool found = vxpatch::FindFrameSearchEntries(section, limit, &entries);
    for (const auto &entry : entries)
        pairs->emplace_back(entry.start, entry.entry);
    return found;
}

TEST(FrameSearchTest, StartAddressesInEveryEncodingLinkersWrite)
{
    const struct {
        const char *name;
        uint8_t encoding, pointerSize;
        Bytes field;    // the start field of the one description
        bool relative;  // to the field's own address
        int64_t value;  // it holds
    } cases[] = {
        {"relative, signed 4 bytes", 0x1B, 8, LE(uint32_t(-0x900), 4), true, -0x900},
        {"absolute, 8-byte address", 0x00, 8, LE(0x400, 8), false, 0x400},
        {"absolute, 4-byte address", 0x00, 4, LE(0x400, 4), false, 0x400},
        {"absolute, unsigned 2 bytes", 0x02, 8, LE(0xF700, 2), false, 0xF700},
        {"relative, signed 2 bytes", 0x1A, 8, LE(uint16_t(-0x20), 2), true, -0x20},
        {"relative, signed 8 bytes", 0x1C, 4, LE(uint64_t(-0x100), 8), true, -0x100},
        {"relative, unsigned 4 bytes", 0x13, 8, LE(0x100, 4), true, 0x100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Frames frames;
        const size_t at = frames.Fde(frames.Cie("zR", {c.encoding}), c.field);
        const uint32_t field = 0x1000 + static_cast<uint32_t>(at) + 8;
        const uint32_t start = static_cast<uint32_t>((c.relative ? field : 0) + c.value);
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        ASSERT_TRUE(Search(frames, c.pointerSize, &pairs));
        ASSERT_EQ(1u, pairs.size());
        EXPECT_EQ(std::make_pair(start - 0x800, 0x1000 + uint32_t(at) - 0x800), pairs[0]);
    }
}

TEST(FrameSearchTest, PairsAreSortedAndTheSectionReadAsTheUnwinderReadsIt)
{
    Frames frames;
    // A personality read through memory and a data area before the start encoding, as
    // C++ objects have them.
    const size_t withPersonality = frames.Cie("zPLR", {0x9B, 0, 0, 0, 0, 0x1B, 0x1B});
    const size_t above = frames.Fde(withPersonality, LE(0x3000, 4));
    const size_t plain = frames.Cie("", {}); // no augmentation: absolute addresses
    const size_t absolute = frames.Fde(plain, LE(0x200, 8));
    // A record of 64-bit length, its common entry pointer 64 bits too.
    const size_t wide = frames.bytes.size();
    frames.bytes = Concat(frames.bytes, Concat(LE(0xFFFFFFFF, 4), LE(8 + 8 + 4, 8)));
    frames.bytes = Concat(frames.bytes, Concat(LE(wide + 12 - plain, 8), Concat(LE(0x100, 8), Bytes(4))));
    // A terminator, and past it bytes the unwinder never reads.
    frames.bytes = Concat(frames.bytes, Concat(Bytes(4), Bytes{0xFF, 0xFF}));

    const auto entry = [](size_t at) { return 0x1000 + uint32_t(at) - 0x800; };
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x100 - 0x800, entry(wide)},
        {0x200 - 0x800, entry(absolute)},
        {0x1000 + uint32_t(above) + 8 + 0x3000 - 0x800, entry(above)},
    };
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    ASSERT_TRUE(Search(frames, 8, &pairs));
    EXPECT_EQ(expected, pairs);
    pairs.clear();
    EXPECT_FALSE(Search(frames, 8, &pairs, 2)) << "more descriptions than the limit";
}

TEST(FrameSearchTest, SectionsNoTableCanBeDerivedFromAreRefused)
{
    const auto one = [](const std::string &augmentation, const Bytes &data, const Bytes &start) {
        Frames frames;
        frames.Fde(frames.Cie(augmentation, data), start);
        return frames;
    };
    Frames orphan; // a description before any common entry
    orphan.Record(4, Bytes(8));
    Frames misnamed;
    const size_t at = misnamed.Fde(misnamed.Cie("zR", {0x1B}), LE(0, 4));
    Frames::PutLE32(misnamed.bytes, at + 4, uint32_t(at + 4 - 2)); // into the middle of its entry
    Frames cut = one("zR", {0x1B}, LE(0, 4));
    cut.bytes.resize(cut.bytes.size() - 1);
    const struct {
        const char *name;
        Frames frames;
    } cases[] = {
        {"relative to the data section", one("zR", {0x3B}, LE(0, 4))},
        {"start read through memory", one("zR", {0x9B}, LE(0, 4))},
        {"variable-width start", one("zR", {0x01}, LE(0, 4))},
        {"augmentation of unknown data", one("zXR", {0, 0x1B}, LE(0, 4))},
        {"augmentation without its size", one("eh", {}, LE(0, 8))},
        {"description before any common entry", orphan},
        {"description naming no common entry", misnamed},
        {"record past the section", cut},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        EXPECT_FALSE(Search(c.frames, 8, &pairs));
    }
}

} // namespace
