// Applying hand-built diffs: what each control triple does, and how every malformed field is
// refused with its message and without touching bytes outside the streams.
#include "diffbuilder.h"

#include "vxpatch/binarydiff/binarydiff.h"
#include "vxpatch/streams/checksum.h"

#include <gtest/gtest.h>

namespace binarydifftest {
namespace {

// Every digit sits at its own position ('0' at 0, '9' at 9), so each expected output shows which
// old position a diff byte was added to.
const Bytes kOld = bytesOf("0123456789");

struct ApplyCase {
    const char *name;
    Bytes old;
    DiffParts parts;
    uint32_t newSize;
    bool ok;
    Bytes expected;       // output when ok
    // A failing row with an empty message must log no error at all, so a refusal that logs nothing
    // is checked just as strictly as one that logs.
    std::string message;  // the one error message when not ok; empty for none
};

class ApplyTable : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyTable, StoredDiffWithoutHeader)
{
    const ApplyCase &c = GetParam();
    LogCapture log;
    // Every row is written with method 0 and no header, so the stored streams are exactly the
    // bytes in the row.
    const ApplyResult result = applyDiff(c.old, buildDiff(c.parts, c.newSize, 0), false);
    EXPECT_EQ(result.ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(result.output, c.expected);
        EXPECT_TRUE(log.messages.empty());
    } else if (c.message.empty()) {
        EXPECT_TRUE(log.messages.empty()) << log.messages.front();
    } else {
        EXPECT_EQ(log.messages, std::vector<std::string>{c.message});
    }
}

// Traces: DiffAddsToOldBytes adds 1,1,1 to "012" giving "123". AdditionWraps gives 0xFF+0x02=0x101
// and 0x80+0x80=0x100, keeping the low bytes 0x01 and 0x00. SeekForwardThenDiff copies '0', seeks
// old from 1 to 5, then copies "56". NegativeSeekReusesOldBytes copies "012", seeks back 3 to 0,
// copies "012" again, then appends "x". LeftoverStreamsIgnored reaches newSize 2 after the first
// triple, so the second triple and its bytes are never read. OldRangePastEnd seeks to 8 and then
// asks for 3 old bytes of ten.
const ApplyCase kApplyCases[] = {
    {"EmptyResult", kOld, {{}, {}, {}}, 0, true, {}, ""},
    {"ExtraOnly", kOld, {{{0, 3, 0}}, {}, bytesOf("abc")}, 3, true, bytesOf("abc"), ""},
    {"EqualBytesNeedZeroDiff", kOld, {{{4, 0, 0}}, Bytes(4, 0), {}}, 4, true, bytesOf("0123"), ""},
    {"DiffAddsToOldBytes", kOld, {{{3, 0, 0}}, {1, 1, 1}, {}}, 3, true, bytesOf("123"), ""},
    {"AdditionWraps", {0xFF, 0x80}, {{{2, 0, 0}}, {0x02, 0x80}, {}}, 2, true, {0x01, 0x00}, ""},
    {"SeekForwardThenDiff", kOld, {{{1, 0, 4}, {2, 0, 0}}, Bytes(3, 0), {}}, 3, true,
     bytesOf("056"), ""},
    {"NegativeSeekReusesOldBytes", kOld, {{{3, 0, -3}, {3, 1, 0}}, Bytes(6, 0), bytesOf("x")},
     7, true, bytesOf("012012x"), ""},
    {"DiffThenExtraInOneTriple", kOld, {{{2, 2, 0}}, Bytes(2, 0), bytesOf("ab")}, 4, true,
     bytesOf("01ab"), ""},
    {"LeftoverStreamsIgnored", kOld, {{{1, 1, 0}, {5, 5, 5}}, Bytes(9, 0), bytesOf("abcdef")},
     2, true, bytesOf("0a"), ""},
    {"ControlEndsEarly", kOld, {{{1, 0, 0}}, Bytes(5, 0), {}}, 5, false, {},
     "Corrupt patch reading control"},
    {"EmptyTriplesIntoEmptyOutput", kOld, {{{0, 0, 0}}, {}, {}}, 1, false, {},
     "Corrupt patch reading control"},
    {"DiffCountBeyondNewSize", kOld, {{{4, 0, 0}}, Bytes(4, 0), {}}, 3, false, {}, "Corrupt patch"},
    {"ExtraCountBeyondNewSize", kOld, {{{1, 3, 0}}, Bytes(1, 0), bytesOf("abc")}, 3, false, {},
     "Corrupt patch"},
    {"NegativeDiffCount", kOld, {{{-1, 2, 0}}, {}, bytesOf("ab")}, 2, false, {}, "Corrupt patch"},
    {"NegativeExtraCount", kOld, {{{0, -1, 0}, {0, 2, 0}}, {}, bytesOf("ab")}, 2, false, {},
     "Corrupt patch"},
    {"OldRangePastEnd", kOld, {{{0, 0, 8}, {3, 0, 0}}, Bytes(3, 0), {}}, 3, false, {}, ""},
    {"NegativeOldPositionWithPositiveEnd", kOld, {{{0, 0, -2}, {4, 0, 0}}, Bytes(4, 0), {}}, 4,
     false, {}, ""},
    {"SeekWrapsBelowZero", kOld, {{{0, 0, INT32_MIN}, {1, 0, 0}}, Bytes(1, 0), {}}, 1, false, {}, ""},
    {"DiffBytesRunOut", kOld, {{{4, 0, 0}}, Bytes(2, 0), bytesOf("ab")}, 4, false, {}, ""},
    {"ExtraBytesRunOut", kOld, {{{0, 4, 0}}, {}, bytesOf("ab")}, 4, false, {}, ""},
    {"DiffAgainstEmptyOld", {}, {{{1, 0, 0}}, Bytes(1, 0), {}}, 1, false, {}, ""},
};

// Each row's name becomes its test name, so names must stay unique and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(Cases, ApplyTable, ::testing::ValuesIn(kApplyCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A hand-cut control stream: one triple whose last varint is missing.
TEST(ApplyBinaryDiff, TruncatedTripleIsUnreadable)
{
    // The header is method 0 and new size 2. The lengths announce 2 control, 0 diff and 2 extra
    // bytes, and exactly those follow, so only the short control content can be at fault.
    const Bytes patch = {0, 2, /*lengths*/ 2, 0, 2, /*control*/ 0, 4, /*extra*/ 'a', 'b'};
    LogCapture log;
    EXPECT_FALSE(applyDiff(kOld, patch, false).ok);
    EXPECT_EQ(log.messages, std::vector<std::string>{"Corrupt patch reading control"});
}

TEST(ApplyBinaryDiff, StreamLengthsBeyondPatchAreRefused)
{
    DiffParts parts{{{0, 3, 0}}, {}, bytesOf("abc")};
    Bytes patch = buildDiff(parts, 3, 0);
    // Dropping the last extra byte leaves the announced lengths one byte longer than the patch;
    // only the failure is checked, not a message.
    patch.pop_back();
    EXPECT_FALSE(applyDiff(kOld, patch, false).ok);
}

// A patch of a few bytes announcing 4 GiB must fail without first claiming the memory.
TEST(ApplyBinaryDiff, HugeNewSizeFailsCheaply)
{
    // The new size is the largest 32-bit value, while the only triple supplies one byte.
    const ApplyResult result = applyDiff(kOld, buildDiff({{{0, 1, 0}}, {}, bytesOf("a")},
                                                         0xFFFFFFFF, 0), false);
    EXPECT_FALSE(result.ok);
}

TEST(ApplyBinaryDiff, MethodAboveTwoIsRejected)
{
    for (uint8_t method : {3, 0x80, 0xFF}) {
        // A fresh capture for each method keeps one method's messages out of the next check.
        LogCapture log;
        EXPECT_FALSE(applyDiff(kOld, buildDiff({{{0, 1, 0}}, {}, bytesOf("a")}, 1, method), false).ok);
        EXPECT_EQ(log.messages, std::vector<std::string>{"Invalid compression method"});
    }
}

// The same streams stored three ways give the same file, and the patch is left just past the
// diff so that a caller can read what follows it.
TEST(ApplyBinaryDiff, MethodsAgreeAndStopAtTheDiffsEnd)
{
    // The first triple adds 0,0,1 to "012" giving "013", then takes "xy", then seeks old from 3
    // back to 0. The second adds 0,0,9 to "012" and takes 'z', which makes 9 bytes, the new size.
    const DiffParts parts{{{3, 2, -3}, {3, 1, 0}}, {0, 0, 1, 0, 0, 9}, bytesOf("xyz")};
    const Bytes expected = {'0', '1', '3', 'x', 'y', '0', '1', '2' + 9, 'z'};
    for (uint8_t method : {0, 1, 2}) {
        Bytes patch = buildDiff(parts, 9, method);
        // Two trailing bytes after the diff show the applier reads no further than the diff's own
        // end: patchLeft must be exactly 2.
        patch.insert(patch.end(), {0xAA, 0xBB});
        const ApplyResult result = applyDiff(kOld, patch, false);
        ASSERT_TRUE(result.ok) << "method " << int(method);
        EXPECT_EQ(result.output, expected) << "method " << int(method);
        EXPECT_EQ(result.patchLeft, 2u) << "method " << int(method);
    }
}

TEST(ApplyBinaryDiff, OldSourceStartsAtItsPosition)
{
    vxpatch::ByteSource old, patch;
    old.Init(kOld.data(), kOld.size());
    // The old source is skipped to position 5, so the diff adds its zeros to "56" rather than to
    // "01".
    ASSERT_TRUE(old.Skip(5));
    const Bytes diff = buildDiff({{{2, 0, 0}}, Bytes(2, 0), {}}, 2, 0);
    patch.Init(diff.data(), diff.size());
    vxpatch::ByteSink out;
    ASSERT_TRUE(vxpatch::ApplyBinaryDiff(&old, &patch, &out, false));
    EXPECT_EQ(bytesOf(out), bytesOf("56"));
}

struct HeaderCase {
    const char *name;
    Bytes patch;
    bool ok;
    std::string message;
};

const DiffParts kAbc{{{0, 3, 0}}, {}, bytesOf("abc")};
// The checksum of the expected output "abc", which the header rows must carry to be accepted.
const uint32_t kAbcChecksum = vxpatch::ComputeChecksum("abc", 3);

// Puts the first 8 bytes of magic in front of rest.
Bytes withMagic(const char *magic, Bytes rest)
{
    rest.insert(rest.begin(), magic, magic + 8);
    return rest;
}

class HeaderTable : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderTable, MagicAndChecksum)
{
    const HeaderCase &c = GetParam();
    LogCapture log;
    // Unlike the first table, these patches are read with the magic and checksum header.
    const ApplyResult result = applyDiff(kOld, c.patch, true);
    EXPECT_EQ(result.ok, c.ok);
    if (c.ok) {
        EXPECT_EQ(result.output, bytesOf("abc"));
    }
    if (c.message.empty())
        EXPECT_TRUE(log.messages.empty());
    else
        EXPECT_EQ(log.messages, std::vector<std::string>{c.message});
}

// WrongMagic puts a different 8-byte magic before an otherwise valid bare diff. MagicCutShort is
// one byte short of a full magic and must fail without logging. The last row follows four 0xFF
// bytes with a fifth byte that still has its high bit set.
const HeaderCase kHeaderCases[] = {
    {"Valid", buildDiffWithHeader(kAbc, 3, 0, kAbcChecksum), true, ""},
    {"ValidCompressed", buildDiffWithHeader(kAbc, 3, 2, kAbcChecksum), true, ""},
    {"ChecksumMismatch", buildDiffWithHeader(kAbc, 3, 0, kAbcChecksum ^ 1), false, "crc mismatch"},
    {"WrongMagic", withMagic("VXDIFF11", buildDiff(kAbc, 3, 0)), false, "Corrupt patch header"},
    {"MagicCutShort", bytesOf("VXDIFF1"), false, ""},
    {"ChecksumMissing", bytesOf("VXDIFF10"), false, "Could not read crc"},
    {"ChecksumVarintBadFifthByte", withMagic("VXDIFF10", {0xFF, 0xFF, 0xFF, 0xFF, 0x80}), false,
     "Could not read crc"},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeaderTable, ::testing::ValuesIn(kHeaderCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ApplyBinaryDiff, EmptyFileWithHeader)
{
    // No triples and a new size of zero; the test expects this checksum to be accepted and the
    // output to be empty.
    const ApplyResult result = applyDiff(kOld, buildDiffWithHeader({}, 0, 0, 0xFFFFFFFF), true);
    EXPECT_TRUE(result.ok);
    EXPECT_TRUE(result.output.empty());
}

} // namespace
} // namespace binarydifftest
