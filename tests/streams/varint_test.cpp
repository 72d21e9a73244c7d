/*
 * Tests for the varint coding of ByteSink and ByteSource, and for ByteSource's bounded reads. Each
 * known value is written through a ByteSink, compared byte for byte with its expected form, then
 * read back through a ByteSource that must end fully consumed. The failure cases check that a
 * rejected read changes neither the caller's output nor the source's cursor.
 */
#include "bytes.h"

#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"

#include <gtest/gtest.h>

#include <climits>

using streamstest::Bytes;
using streamstest::bytesOf;
using vxpatch::ByteSink;
using vxpatch::ByteSource;

namespace {

struct UnsignedCase {
    uint32_t value;
    Bytes encoding;
};

const UnsignedCase kUnsignedCases[] = {
    {0, {0x00}},
    {127, {0x7F}},
    {128, {0x80, 0x01}},
    {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
    {20090218, {0xEA, 0x9A, 0xCA, 0x09}},
    {132781929, {0xE9, 0xAE, 0xA8, 0x3F}},
    {7696195, {0xC3, 0xDE, 0xD5, 0x03}},
    {20110216, {0x88, 0xB7, 0xCB, 0x09}},
};

TEST(Varint, UnsignedEncodesAndDecodesTheKnownForms)
{
    for (const UnsignedCase &c : kUnsignedCases) {
        ByteSink sink;
        ASSERT_TRUE(sink.WriteVarint(c.value));
        EXPECT_EQ(bytesOf(sink), c.encoding) << c.value;

        ByteSource source;
        source.Init(c.encoding.data(), c.encoding.size());
        uint32_t decoded = 0;
        ASSERT_TRUE(source.ReadVarint(&decoded)) << c.value;
        EXPECT_EQ(decoded, c.value);
        // Decoding must stop exactly at the last byte of the encoding, so nothing of the input may
        // remain unread.
        EXPECT_TRUE(source.IsConsumed());
    }
}

// The shown cases follow zig-zag order: 0, -1, 1, -2, 2 become 0 to 4. A non-negative n travels as
// 2n and a negative n as -2n-1, so small values of either sign stay in one byte.
TEST(Varint, SignedUsesZigZag)
{
    const struct {
        int32_t value;
        Bytes encoding;
    } cases[] = {
        {0, {0x00}}, {-1, {0x01}}, {1, {0x02}}, {-2, {0x03}}, {2, {0x04}},
        {INT32_MIN, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}}, {INT32_MAX, {0xFE, 0xFF, 0xFF, 0xFF, 0x0F}},
    };
    for (const auto &c : cases) {
        ByteSink sink;
        ASSERT_TRUE(sink.WriteSignedVarint(c.value));
        EXPECT_EQ(bytesOf(sink), c.encoding) << c.value;
        ByteSource source;
        // Reads back from the sink's own bytes, not from a copy of the expected encoding.
        source.Init(sink);
        int32_t decoded = 0;
        ASSERT_TRUE(source.ReadSignedVarint(&decoded));
        EXPECT_EQ(decoded, c.value);
    }
}

TEST(Varint, DecodingFailuresLeaveTheCursorInPlace)
{
    const struct {
        const char *what;
        Bytes input;
    } cases[] = {
        {"empty", {}},
        {"ends inside", {0x80, 0x80}},
        {"fifth byte continues", {0xFF, 0xFF, 0xFF, 0xFF, 0x80}},
        {"fifth byte missing", {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // Each input is either cut short or runs past five bytes. On every rejection the output keeps
    // its sentinel 42, and Remaining() still equals the whole input size.
    for (const auto &c : cases) {
        ByteSource source;
        source.Init(c.input.data(), c.input.size());
        uint32_t value = 42;
        EXPECT_FALSE(source.ReadVarint(&value)) << c.what;
        EXPECT_EQ(value, 42u) << c.what;
        EXPECT_EQ(source.Remaining(), c.input.size()) << c.what;
    }
}

// Four continuation bytes carry zeros, and the fifth byte, 0x1F, adds only its low four bits, 0xF,
// at bit 28. That gives 0xF0000000, and the trailing byte stays unread.
TEST(Varint, FifthByteKeepsOnlyItsLowFourBits)
{
    const Bytes input = {0x80, 0x80, 0x80, 0x80, 0x1F, 0x55};
    ByteSource source;
    source.Init(input.data(), input.size());
    uint32_t value = 0;
    ASSERT_TRUE(source.ReadVarint(&value));
    EXPECT_EQ(value, 0xF0000000u);
    EXPECT_EQ(source.Remaining(), 1u);
}

TEST(ByteSourceTest, BoundedReadsSkipsAndSubstreams)
{
    const Bytes input = {1, 2, 3, 4, 5, 6};
    ByteSource source;
    source.Init(input.data(), input.size());
    uint8_t two[2];
    ASSERT_TRUE(source.ReadBytes(two, 2));
    EXPECT_EQ(two[1], 2);
    // Four of the six bytes remain here, so every request for five fails. The count of one
    // remaining after the three-byte substream shows that none of these failures moved the cursor.
    EXPECT_FALSE(source.Skip(5));
    EXPECT_FALSE(source.ReadBytes(two, 5));
    ByteSource sub;
    EXPECT_FALSE(source.TakeSubstream(5, &sub));
    ASSERT_TRUE(source.TakeSubstream(3, &sub));
    EXPECT_EQ(sub.Remaining(), 3u);
    // The substream starts where the parent's cursor stood, at the byte valued 3, and the parent
    // moves past the three bytes it hands over.
    EXPECT_EQ(*sub.Position(), 3);
    EXPECT_EQ(source.Remaining(), 1u);
    ASSERT_TRUE(source.Skip(1));
    EXPECT_TRUE(source.IsConsumed());
    // A zero-length read succeeds even on a consumed source.
    EXPECT_TRUE(source.ReadBytes(two, 0));
}

TEST(ByteSourceTest, DefaultIsAnEmptyView)
{
    ByteSource source;
    EXPECT_TRUE(source.IsConsumed());
    EXPECT_EQ(source.Remaining(), 0u);
    uint32_t value;
    // A default source holds no bytes, so a varint read fails the same way as the empty input
    // above.
    EXPECT_FALSE(source.ReadVarint(&value));
}

} // namespace
