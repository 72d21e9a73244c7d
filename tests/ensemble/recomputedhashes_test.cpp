// Patches that leave the page hashes of code signatures to the applier. Signed images are
// made two ways: by the linker (the arm64 fixtures, as users' files are signed) and here,
// with the digests computed by Qt, so that a directory of any digest, page size or slice
// can be bent one field at a time and the engine's own digests are checked against another
// implementation.
#include "madepatches.h"
#include "patchbuilder.h"
#include "disassemblers/imagebuilder.h"

#include "vxpatch/sidedata/pagehashes.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <random>

using namespace vxtest;
using vxpatch::PatchFormat;

namespace {

void PutBE32(Bytes &bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

Bytes Digest(const uint8_t *data, size_t size, uint8_t type)
{
    const auto algorithm = type == 1 ? QCryptographicHash::Sha1 : QCryptographicHash::Sha256;
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), int(size)), algorithm);
    return Bytes(digest.begin(), digest.begin() + (type == 2 ? 32 : 20));
}

constexpr size_t kDirectoryHeader = 44;

// A code directory of `slotCount` digests of `type` over `codeLimit` bytes of `image`.
Bytes CodeDirectory(const Bytes &image, size_t codeLimit, uint8_t type, uint8_t pageShift)
{
    const size_t page = size_t(1) << pageShift, size = type == 2 ? 32 : 20;
    const size_t slotCount = (codeLimit + page - 1) / page;
    const Bytes ident = ToBytes(std::string("fixture") + '\0');
    Bytes directory(kDirectoryHeader);
    PutBE32(directory, 0, 0xFADE0C02);
    PutBE32(directory, 4, static_cast<uint32_t>(kDirectoryHeader + ident.size() + slotCount * size));
    PutBE32(directory, 8, 0x20001);
    PutBE32(directory, 16, static_cast<uint32_t>(kDirectoryHeader + ident.size()));
    PutBE32(directory, 20, kDirectoryHeader);
    PutBE32(directory, 28, static_cast<uint32_t>(slotCount));
    PutBE32(directory, 32, static_cast<uint32_t>(codeLimit));
    directory[36] = static_cast<uint8_t>(size);
    directory[37] = type;
    directory[39] = pageShift;
    directory = Concat(directory, ident);
    for (size_t offset = 0; offset < codeLimit; offset += page)
        directory = Concat(directory,
                           Digest(image.data() + offset, std::min(page, codeLimit - offset), type));
    return directory;
}

struct Signing {
    std::vector<uint8_t> digests = {2}; // the first directory's, then the alternates'
    uint8_t pageShift = 12;
};

// A thin 64-bit Mach-O image: `code` as its __text section after one page of headers,
// signed as `signing` says over everything before the signature.
Bytes SignedImage(uint32_t cputype, const Bytes &code, const Signing &signing)
{
    const size_t codeEnd = 0x1000 + code.size();
    size_t signatureSize = 12 + 8 * signing.digests.size();
    for (uint8_t type : signing.digests) {
        const size_t page = size_t(1) << signing.pageShift;
        signatureSize += kDirectoryHeader + 8 + (codeEnd + page - 1) / page * (type == 2 ? 32 : 20);
    }
    Bytes command(16);
    PutLE32(command, 0, 0x1D);
    PutLE32(command, 4, 16);
    PutLE32(command, 8, static_cast<uint32_t>(codeEnd));
    PutLE32(command, 12, static_cast<uint32_t>(signatureSize));
    MachoImage image;
    image.cputype = cputype;
    image.segments = {{0, codeEnd, 0, codeEnd, {{0x1000, code.size(), 0x1000}}}};
    image.commands = {command};
    image.fileSize = codeEnd;
    Bytes bytes = BuildMacho(image);
    std::copy(code.begin(), code.end(), bytes.begin() + 0x1000);

    Bytes signature(12 + 8 * signing.digests.size());
    PutBE32(signature, 0, 0xFADE0CC0);
    PutBE32(signature, 4, static_cast<uint32_t>(signatureSize));
    PutBE32(signature, 8, static_cast<uint32_t>(signing.digests.size()));
    for (size_t i = 0; i < signing.digests.size(); ++i) {
        PutBE32(signature, 12 + 8 * i, i == 0 ? 0 : static_cast<uint32_t>(0x1000 + i - 1));
        PutBE32(signature, 16 + 8 * i, static_cast<uint32_t>(signature.size()));
        signature = Concat(signature,
                           CodeDirectory(bytes, codeEnd, signing.digests[i], signing.pageShift));
    }
    return Concat(bytes, signature);
}

// A universal file of the images, each at the next 4 KiB boundary.
Bytes Universal(const std::vector<std::pair<uint32_t, Bytes>> &images)
{
    Bytes bytes(8 + 20 * images.size());
    PutBE32(bytes, 0, 0xCAFEBABE);
    PutBE32(bytes, 4, static_cast<uint32_t>(images.size()));
    for (size_t i = 0; i < images.size(); ++i) {
        bytes.resize((bytes.size() + 0xFFF) & ~size_t(0xFFF));
        PutBE32(bytes, 8 + 20 * i, images[i].first);
        PutBE32(bytes, 16 + 20 * i, static_cast<uint32_t>(bytes.size()));
        PutBE32(bytes, 20 + 20 * i, static_cast<uint32_t>(images[i].second.size()));
        PutBE32(bytes, 24 + 20 * i, 12);
        bytes = Concat(bytes, images[i].second);
    }
    return bytes;
}

constexpr uint32_t kArm64 = 0x0100000C;
constexpr uint32_t kX64 = 0x01000007;
constexpr auto kHashes = vxpatch::PatchBodyForm::RecomputedHashes;

Bytes Code(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t &byte : bytes)
        byte = static_cast<uint8_t>(random() % 16); // code-like: far from random
    return bytes;
}

// The code of a point release: one byte changed in every `stride` bytes.
Bytes Changed(Bytes code, size_t stride)
{
    for (size_t i = stride / 2; i < code.size(); i += stride)
        code[i] ^= 0x40;
    return code;
}

TEST(RecomputedHashesTest, SignedFilesRoundTripWithTheirHashesLeftOut)
{
    const Bytes code = Code(40000, 1), next = Changed(code, 5000);
    const struct {
        const char *name;
        Bytes oldFile, newFile;
        size_t tables;
    } cases[] = {
        {"arm64 signed by the linker", FirstRelease("macho_arm64"),
         SecondRelease("macho_arm64"), 1},
        {"arm64 slice of a universal file", SecondRelease("universal_arm64_first"),
         SecondRelease("universal_arm64"), 1},
        {"x86-64 with SHA-1 and SHA-256 directories",
         SignedImage(kX64, code, {{2, 1}, 12}), SignedImage(kX64, next, {{2, 1}, 12}), 2},
        {"16 KiB pages, the last one short", SignedImage(kArm64, code, {{2}, 14}),
         SignedImage(kArm64, next, {{2}, 14}), 1},
        {"both slices of a universal file signed",
         Universal({{kX64, SignedImage(kX64, code, {})}, {kArm64, SignedImage(kArm64, code, {})}}),
         Universal({{kX64, SignedImage(kX64, next, {})}, {kArm64, SignedImage(kArm64, next, {})}}),
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = MakeWith(c.oldFile, c.newFile);
        EXPECT_EQ(c.tables, RecomputedTableCount(made.patch, kHashes));
        EXPECT_EQ(c.tables, made.report.recomputedTables);
        ExpectAppliesTo(c.oldFile, made.patch, c.newFile);
        EXPECT_EQ(vxpatch::StatusBadVersion,
                  ApplyInMemory(c.oldFile, made.patch, nullptr, PatchFormat::One));
        // A format-1 patch of the same files is made as it always was.
        EXPECT_EQ(0u, MakeWith(c.oldFile, c.newFile, PatchFormat::One).report.recomputedTables);
    }
}

// Every changed page changes its digest; left in the patch, 64 of them cost about as much as
// their 2 KiB, which compress not at all.
TEST(RecomputedHashesTest, ChangedPagesCostNoDigests)
{
    const Bytes code = Code(64 << 12, 2);
    const Bytes oldFile = SignedImage(kArm64, code, {});
    const Bytes newFile = SignedImage(kArm64, Changed(code, 1 << 12), {});
    Bytes stale = newFile; // the same pages, its digests those of the old file
    std::copy(oldFile.end() - 65 * 32, oldFile.end(), stale.end() - 65 * 32);

    const Made signedPatch = MakeWith(oldFile, newFile);
    const Made stalePatch = MakeWith(oldFile, stale);
    ASSERT_EQ(1u, RecomputedTableCount(signedPatch.patch, kHashes));
    EXPECT_EQ(0u, RecomputedTableCount(stalePatch.patch, kHashes));
    EXPECT_LT(signedPatch.patch.size(), stalePatch.patch.size() + 100);
}

// The maker recomputes only digests that it found equal to their pages: a file whose
// signature no longer matches its code keeps its slots as they are, and still comes out exact.
TEST(RecomputedHashesTest, SlotsThatDoNotMatchTheirPagesStayInThePatch)
{
    const Bytes code = Code(20000, 3);
    const Bytes oldFile = SignedImage(kArm64, code, {});
    Bytes edited = SignedImage(kArm64, Changed(code, 7000), {});
    edited[0x1000 + 100] ^= 1; // changed after signing
    Bytes oneStale = SignedImage(kX64, Changed(code, 7000), {{2, 1}, 12});
    oneStale[oneStale.size() - 1] ^= 1; // the last slot of the SHA-1 directory
    const struct {
        const char *name;
        Bytes newFile;
        size_t tables;
    } cases[] = {
        {"code changed after signing", edited, 0},
        {"one of two directories stale", oneStale, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = MakeWith(oldFile, c.newFile);
        EXPECT_EQ(c.tables, RecomputedTableCount(made.patch, kHashes));
        ExpectAppliesTo(oldFile, made.patch, c.newFile);
    }
}

Bytes Table(uint32_t slotsAt, uint32_t codeStart, uint32_t codeLimit, uint8_t shift, uint8_t type)
{
    return Concat(Varints({slotsAt, codeStart, codeLimit}), Bytes{shift, type});
}

TEST(RecomputedHashesTest, DamagedLayoutsAreRefusedAndNothingIsWritten)
{
    const Bytes code = Code(20000, 4);
    const Bytes oldFile = SignedImage(kArm64, code, {});
    const Bytes newFile = SignedImage(kArm64, Changed(code, 3000), {});
    const Made made = MakeWith(oldFile, newFile);
    const SplitPatch split = SplitAround(made.patch, vxpatch::PatchBodyForm::RecomputedHashes);
    ASSERT_EQ(1u, RecomputedTableCount(made.patch, kHashes));
    const uint32_t size = static_cast<uint32_t>(newFile.size());
    const uint32_t codeEnd = 0x1000 + 20000;
    const Bytes noOldRanges = Varints({0});
    const struct {
        const char *name;
        Bytes layout;
        uint32_t status;
    } cases[] = {
        {"old range beyond the old file",
         Concat(Varints({1, uint32_t(oldFile.size()), 1}), Varints({0})), vxpatch::StatusBadBase},
        {"slots beyond the new file",
         Concat(noOldRanges, Concat(Varints({1}), Table(size - 32, 0, codeEnd, 12, 2))),
         vxpatch::StatusBadBase},
        {"pages beyond the new file",
         Concat(noOldRanges, Concat(Varints({1}), Table(codeEnd, size, 0x1000, 12, 2))),
         vxpatch::StatusBadBase},
        {"slots among the pages they hash",
         Concat(noOldRanges, Concat(Varints({1}), Table(0x800, 0, codeEnd, 12, 2))),
         vxpatch::StatusBadHeader},
        {"two tables' slots overlapping",
         Concat(noOldRanges, Concat(Varints({2}), Concat(Table(codeEnd + 8, 0, 0x1000, 12, 2),
                                                         Table(codeEnd + 16, 0, 0x1000, 12, 2)))),
         vxpatch::StatusBadHeader},
        {"digest type 4", Concat(noOldRanges, Concat(Varints({1}), Table(codeEnd, 0, 0x1000, 12, 4))),
         vxpatch::StatusBadHeader},
        {"page of 256 bytes", Concat(noOldRanges, Concat(Varints({1}), Table(codeEnd, 0, 0x1000, 8, 2))),
         vxpatch::StatusBadHeader},
        {"no code to hash", Concat(noOldRanges, Concat(Varints({1}), Table(codeEnd, 0, 0, 12, 2))),
         vxpatch::StatusBadHeader},
        {"65 tables", Concat(noOldRanges, Varints({65})), vxpatch::StatusBadHeader},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExpectRefusedOnDisk(oldFile, Concat(split.head, Concat(c.layout, split.body)),
                            vxpatch::kNewestFormat, c.status);
    }
    // A patch that ends inside its layout.
    EXPECT_EQ(vxpatch::StatusBadHeader,
              ApplyInMemory(oldFile, Concat(split.head, Bytes(split.layout.begin(),
                                                              split.layout.end() - 1))));
    // A second prefix where the body's form belongs.
    const Bytes twice = Concat(split.head, Concat(split.layout, Concat(Varints({3}), split.layout)));
    EXPECT_EQ(vxpatch::StatusBadHeader, ApplyInMemory(oldFile, twice));
    // The same layout with the real body applies: the cases above differ from it in their
    // layout alone.
    ExpectAppliesTo(oldFile, Concat(split.head, Concat(split.layout, split.body)), newFile);
}

} // namespace
