// Format 2's whole-file forms: copies, for files that differ in a few places (an identical
// file costs a few tens of bytes), and the rewrite, LZMA2 that starts with the old file in its
// window. The maker keeps whichever patch is smallest; the applier reads each form and refuses
// damaged ones without reading outside its inputs.
#include "madepatches.h"
#include "patchbuilder.h"

#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"

#include <gtest/gtest.h>

#include <random>

using namespace vxtest;
using vxpatch::PatchForm;
using vxpatch::PatchFormat;

namespace {

// The same seed always gives the same bytes, so failures can be reproduced; each byte is the low
// eight bits of one mt19937 draw.
Bytes RandomBytes(size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t &byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

// Takes its own copy and XORs each listed offset with a nonzero constant, so each listed byte is
// sure to differ from the original. Offsets must lie below the size, and an offset listed twice is
// flipped back.
Bytes Changed(Bytes bytes, const std::vector<size_t> &places)
{
    for (size_t place : places)
        bytes[place] ^= 0xA5;
    return bytes;
}

// For each case the patch must be in the Copies form, stay within its byte bound, be smaller than
// the Format One patch for the same pair, rebuild newFile, and be refused by an applier that
// expects Format One.
TEST(WholeFileFormsTest, FilesThatDifferInFewPlacesBecomeCopies)
{
    const Bytes oldFile = ReadFile(FixturePath("executables/macho_x64"));
    Bytes inserted = oldFile;
    // Four bytes at offset 5000 shift everything after them, so no record can simply keep old
    // offsets.
    inserted.insert(inserted.begin() + 5000, {'v', '2', '.', '1'});
    Bytes removed = oldFile;
    // Drops the 40 bytes in [300, 340), which shifts the tail the other way.
    removed.erase(removed.begin() + 300, removed.begin() + 340);
    const struct {
        const char *name;
        Bytes newFile;
        size_t atMost;
    } cases[] = {
        {"identical", oldFile, 30},
        {"one byte", Changed(oldFile, {7000}), 40},
        {"four bytes in one place", Changed(oldFile, {100, 101, 102, 103}), 40},
        {"bytes in places far apart", Changed(oldFile, {10, 4000, 9000, 12000}), 80},
        {"bytes inserted", inserted, 40},
        {"bytes removed", removed, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Made made = MakeWith(oldFile, c.newFile, PatchFormat::Two);
        EXPECT_EQ(PatchForm::Copies, made.report.form);
        EXPECT_LE(made.patch.size(), c.atMost);
        EXPECT_LT(made.patch.size(), MakeWith(oldFile, c.newFile, PatchFormat::One).patch.size());
        ExpectAppliesTo(oldFile, made.patch, c.newFile);
        // The version field alone makes the applier refuse the patch when it is told to expect
        // Format One.
        EXPECT_EQ(vxpatch::StatusBadVersion,
                  ApplyInMemory(oldFile, made.patch, nullptr, PatchFormat::One));
    }
}

// A new file put together from short pieces of the old one: too short for a diff's matches to
// pay, long enough for the compressor's.
TEST(WholeFileFormsTest, FileRebuiltFromShortPiecesBecomesARewrite)
{
    const Bytes oldFile = RandomBytes(64 << 10, 1);
    std::mt19937 random(2);
    Bytes newFile;
    // 49152 is exactly 4096 pieces of 12 bytes, so the loop stops at that size. Because from is at
    // most size - 13, each piece lies inside oldFile.
    while (newFile.size() < (48 << 10)) {
        const size_t from = random() % (oldFile.size() - 12);
        newFile.insert(newFile.end(), oldFile.begin() + from, oldFile.begin() + from + 12);
    }
    const Made made = MakeWith(oldFile, newFile, PatchFormat::Two);
    EXPECT_EQ(PatchForm::Rewrite, made.report.form);
    EXPECT_LT(made.patch.size(), MakeWith(oldFile, newFile, PatchFormat::One).patch.size());
    ExpectAppliesTo(oldFile, made.patch, newFile);
}

// Fills only the version, both checksums and one form field; magic and finalSizePrediction keep
// PatchHeader's defaults.
PatchHeader FormTwoHeader(const Bytes &oldFile, const Bytes &newFile, vxpatch::PatchBodyForm form)
{
    PatchHeader header;
    header.version = vxpatch::kEnsembleVersionFormat2;
    header.sourceChecksum = Checksum(oldFile);
    header.targetChecksum = Checksum(newFile);
    header.formFields = {static_cast<uint32_t>(form)};
    return header;
}

// Header fields, then the body as it is (Patch() would wrap it in a block).
Bytes RawPatch(const PatchHeader &header, const Bytes &body)
{
    // Writes the five header fields as varints in this order, then the form fields, and then the
    // body with no block around it.
    Bytes patch = Varints({header.magic, header.version, header.sourceChecksum,
                           header.targetChecksum, header.finalSizePrediction});
    patch = Concat(patch, Varints(header.formFields));
    return Concat(patch, body);
}

Bytes SignedVarint(int32_t value)
{
    // Zigzag encoding keeps small negative numbers short: 6 becomes 12 ^ 0 = 12, and -1 becomes -2
    // ^ -1 = 1.
    return Varints({static_cast<uint32_t>((value << 1) ^ (value >> 31))});
}

TEST(WholeFileFormsTest, DamagedCopiesAreRefused)
{
    const Bytes oldFile = ToBytes("0123456789abcdefghij");
    const Bytes newFile = ToBytes("0123456789ABCDEFghij");
    const auto header = FormTwoHeader(oldFile, newFile, vxpatch::PatchBodyForm::Copies);
    // Copy 10, literal "ABCDEF", seek 6, copy 4: the stored records of newFile.
    const Bytes good = Concat(Concat(Concat(Varints({0, 20, 10, 6}), ToBytes("ABCDEF")),
                                     SignedVarint(6)),
                              Concat(Varints({4, 0}), SignedVarint(0)));
    const struct {
        const char *name;
        Bytes body;
        uint32_t status;
    } cases[] = {
        {"stored records", good, vxpatch::StatusOk},
        {"unknown method", Concat({7}, Bytes(good.begin() + 1, good.end())), vxpatch::StatusStreamError},
        {"byte left over", Concat(good, {0}), vxpatch::StatusStreamNotConsumed},
        {"records cut short", Bytes(good.begin(), good.end() - 2), vxpatch::StatusStreamError},
        {"copy past the old file", Concat(Varints({0, 20, 21, 0}), SignedVarint(0)),
         vxpatch::StatusBadBase},
        {"copy before the old file",
         Concat(Concat(Varints({0, 20, 0, 0}), SignedVarint(-1)), Concat(Varints({20, 0}), SignedVarint(0))),
         vxpatch::StatusBadBase},
        {"literal past the new size", Concat(Concat(Varints({0, 2, 0, 3}), ToBytes("abc")), SignedVarint(0)),
         vxpatch::StatusGeneralError},
        {"other bytes than the checksum's",
         Concat(Concat(Varints({0, 20, 0, 20}), ToBytes("0123456789abcdefghiX")), SignedVarint(0)),
         vxpatch::StatusBadCrc},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes result;
        // Each body is applied after the same header, so only the body differs between cases; the
        // output is compared only when the case expects success.
        EXPECT_EQ(c.status, ApplyInMemory(oldFile, RawPatch(header, c.body), &result));
        if (c.status == vxpatch::StatusOk) {
            EXPECT_TRUE(result == newFile);
        }
    }
}

TEST(WholeFileFormsTest, DamagedRewritesAreRefused)
{
    // newFile is oldFile rotated by 1000 bytes; it has the same size and every byte also appears
    // in oldFile.
    const Bytes oldFile = RandomBytes(4096, 3);
    Bytes newFile(oldFile.begin() + 1000, oldFile.end());
    newFile.insert(newFile.end(), oldFile.begin(), oldFile.begin() + 1000);
    vxpatch::ByteSink block;
    // Compresses newFile with oldFile preloaded as the LZMA2 dictionary, the way a rewrite body is
    // made.
    ASSERT_TRUE(vxpatch::WriteLzma2BlockWithDictionary(oldFile.data(), oldFile.size(),
                                                       newFile.data(), newFile.size(), &block));
    const Bytes good(block.Data(), block.Data() + block.Size());
    Bytes flipped = good;
    // Flips one bit in the middle byte of the compressed block.
    flipped[good.size() / 2] ^= 0x10;
    const auto header = FormTwoHeader(oldFile, newFile, vxpatch::PatchBodyForm::Rewrite);
    const struct {
        const char *name;
        Bytes body;
        uint32_t status;
    } cases[] = {
        {"block", good, vxpatch::StatusOk},
        {"byte left over", Concat(good, {0}), vxpatch::StatusStreamNotConsumed},
        {"block cut short", Bytes(good.begin(), good.end() - 3), vxpatch::StatusStreamError},
        {"bit flipped", flipped, vxpatch::StatusStreamError},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes result;
        const uint32_t status = ApplyInMemory(oldFile, RawPatch(header, c.body), &result);
        // A cut or flipped block may be refused with any failing status. Only StatusOk and
        // StatusStreamNotConsumed are checked exactly.
        if (c.status == vxpatch::StatusStreamError) {
            EXPECT_NE(vxpatch::StatusOk, status);
        } else {
            EXPECT_EQ(c.status, status);
        }
        if (c.status == vxpatch::StatusOk) {
            EXPECT_TRUE(result == newFile);
        }
    }
    // The block gives the new file only with the old file as its window.
    const Bytes otherOld = RandomBytes(4096, 4);
    // The header carries otherOld's checksum, so the source check passes. The refusal must
    // therefore come from decoding the block against the wrong window.
    const auto otherHeader = FormTwoHeader(otherOld, newFile, vxpatch::PatchBodyForm::Rewrite);
    EXPECT_NE(vxpatch::StatusOk, ApplyInMemory(otherOld, RawPatch(otherHeader, good)));
}

} // namespace
