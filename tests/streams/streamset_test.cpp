/*
 * Tests a container that holds several byte streams. ByteSinkSet collects up to ten output
 * streams. Combine writes a magic prefix, the stream count and each stream's length as a varint,
 * then the stream bytes. ByteSourceSet parses that layout back into one ByteSource per stream.
 * WriteNested and ReadNested carry a whole set inside another set's streams. A fresh set announces
 * ten streams, and SetCount can lower that only before anything is written.
 */
#include "bytes.h"

#include "vxpatch/streams/streamset.h"

#include <gtest/gtest.h>

#include <string>

using streamstest::Bytes;
using streamstest::bytesOf;
using vxpatch::ByteSinkSet;
using vxpatch::ByteSink;
using vxpatch::ByteSourceSet;

namespace {

// Every combined set starts with these four bytes, and Parse rejects input whose first four bytes
// differ.
const Bytes kMagic = {0xEA, 0x9A, 0xCA, 0x09};

Bytes withMagic(const Bytes &rest)
{
    Bytes bytes = kMagic;
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

std::string textOf(vxpatch::ByteSource *source)
{
    return std::string(reinterpret_cast<const char *>(source->Position()), source->Remaining());
}

TEST(StreamSet, CombineWritesTheHeaderForEveryAnnouncedStream)
{
    ByteSinkSet all;
    ByteSink combined;
    ASSERT_TRUE(all.Combine(&combined));
    // An untouched set still announces all ten streams, each with a length of zero.
    EXPECT_EQ(bytesOf(combined), withMagic({0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    ByteSinkSet two;
    ASSERT_TRUE(two.SetCount(2));
    ByteSink small;
    ASSERT_TRUE(two.Combine(&small));
    EXPECT_EQ(bytesOf(small), withMagic({0x02, 0x00, 0x00}));
}

TEST(StreamSet, CombineThenParseGivesTheStreamsBack)
{
    ByteSinkSet set;
    ASSERT_TRUE(set.SetCount(3));
    ASSERT_TRUE(set.Stream(0)->WriteBytes("zero", 4));
    ASSERT_TRUE(set.Stream(2)->WriteBytes("two!!", 5));
    // Stream indexes at or past the count give nullptr.
    EXPECT_EQ(set.Stream(3), nullptr);
    ByteSink combined;
    ASSERT_TRUE(combined.WriteBytes("pre", 3));
    ASSERT_TRUE(set.Combine(&combined));
    // Combine moves the data out and leaves the set's own sinks empty.
    EXPECT_EQ(set.Stream(0)->Size(), 0u);

    ByteSourceSet parsed;
    // Parse gets only the bytes after "pre", because the set's layout has to start at its magic.
    ASSERT_TRUE(parsed.Parse(combined.Data() + 3, combined.Size() - 3));
    ASSERT_EQ(parsed.Count(), 3u);
    EXPECT_EQ(textOf(parsed.Stream(0)), "zero");
    EXPECT_TRUE(parsed.Stream(1)->IsConsumed());
    EXPECT_EQ(textOf(parsed.Stream(2)), "two!!");
    EXPECT_EQ(parsed.Stream(3), nullptr);
    // AllConsumed holds only once each stream has been read or skipped to its end.
    EXPECT_FALSE(parsed.AllConsumed());
    ASSERT_TRUE(parsed.Stream(0)->Skip(4));
    ASSERT_TRUE(parsed.Stream(2)->Skip(5));
    EXPECT_TRUE(parsed.AllConsumed());
}

TEST(StreamSet, ParseAcceptsOnlyExactHeaders)
{
    // Parse requires a count of at most ten and lengths that cover exactly the bytes after the
    // header, with nothing missing or left over. The last case has lengths 0xFFFFFFFF and 1, whose
    // sum needs 33 bits.
    const struct {
        const char *what;
        Bytes input;
        bool valid;
    } cases[] = {
        {"count 0, nothing after", withMagic({0x00}), true},
        {"count 0, one byte after", withMagic({0x00, 0x41}), false},
        {"count 10", withMagic({0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), true},
        {"count 11", withMagic({0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
        {"lengths exceed data", withMagic({0x01, 0x03, 'a', 'b'}), false},
        {"lengths short of data", withMagic({0x01, 0x01, 'a', 'b'}), false},
        {"lengths missing", withMagic({0x02, 0x01}), false},
        {"wrong magic", {0xEA, 0x9A, 0xCA, 0x08, 0x00}, false},
        {"empty", {}, false},
        {"lengths overflow 32 bits in sum",
         withMagic({0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x01, 'x'}), false},
    };
    for (const auto &c : cases) {
        ByteSourceSet set;
        EXPECT_EQ(set.Parse(c.input.data(), c.input.size()), c.valid) << c.what;
        if (!c.valid) {
            // A failed parse leaves the set at its default count of ten.
            EXPECT_EQ(set.Count(), 10u) << c.what;
        }
    }
}

TEST(StreamSet, ParseRemainingLeavesTheSourceAlone)
{
    const Bytes bytes = withMagic({0x01, 0x02, 'h', 'i'});
    vxpatch::ByteSource source;
    source.Init(bytes.data(), bytes.size());
    ByteSourceSet set;
    // ParseRemaining reads from the source's current position without advancing it.
    ASSERT_TRUE(set.ParseRemaining(source));
    EXPECT_EQ(source.Remaining(), bytes.size());
    EXPECT_EQ(textOf(set.Stream(0)), "hi");
}

TEST(StreamSet, NestedSetsRoundTrip)
{
    ByteSinkSet nested;
    ASSERT_TRUE(nested.Stream(0)->WriteBytes("n0", 2));
    ASSERT_TRUE(nested.Stream(2)->WriteBytes("nested2", 7));
    ByteSinkSet outer;
    ASSERT_TRUE(outer.Stream(0)->WriteBytes("o", 1));
    // The nested header and nested stream 0 are appended to outer stream 0, after the "o" it
    // already holds.
    ASSERT_TRUE(outer.WriteNested(&nested));
    // "o", then used 3 and lengths 2, 0, 7, then nested stream 0.
    EXPECT_EQ(bytesOf(*outer.Stream(0)), (Bytes{'o', 0x03, 0x02, 0x00, 0x07, 'n', '0'}));
    // Used is 3 because the highest nested stream written is index 2, and WriteNested empties the
    // nested sinks.
    EXPECT_EQ(nested.Stream(2)->Size(), 0u);

    ByteSink combined;
    ASSERT_TRUE(outer.Combine(&combined));
    ByteSourceSet parsed;
    ASSERT_TRUE(parsed.Parse(combined.Data(), combined.Size()));
    ASSERT_TRUE(parsed.Stream(0)->Skip(1));
    ByteSourceSet read;
    // ReadNested reads the header from parsed stream 0 at its current position, which is why the
    // "o" is skipped first.
    ASSERT_TRUE(parsed.ReadNested(&read));
    // The nested set reports ten streams even though used was 3; the streams past the written ones
    // read as empty.
    EXPECT_EQ(read.Count(), 10u);
    EXPECT_EQ(textOf(read.Stream(0)), "n0");
    EXPECT_EQ(textOf(read.Stream(2)), "nested2");
    EXPECT_TRUE(read.Stream(3)->IsConsumed());
    // All outer streams are consumed afterwards, so ReadNested took every nested byte out of them.
    EXPECT_TRUE(parsed.AllConsumed());
}

TEST(StreamSet, ReadNestedRejectsBadHeaders)
{
    // Each case is the content of outer stream 0 as ReadNested will see it: used above ten, a
    // length past the end of the stream, a missing length, or no header at all.
    const struct {
        const char *what;
        Bytes stream0;
    } cases[] = {
        {"used 11", {0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"length beyond stream", {0x01, 0x05, 'a'}},
        {"lengths missing", {0x02, 0x00}},
        {"empty", {}},
    };
    for (const auto &c : cases) {
        ByteSinkSet outer;
        ASSERT_TRUE(outer.SetCount(1));
        ASSERT_TRUE(outer.Stream(0)->WriteBytes(c.stream0.data(), c.stream0.size()));
        ByteSink combined;
        ASSERT_TRUE(outer.Combine(&combined));
        ByteSourceSet parsed;
        ASSERT_TRUE(parsed.Parse(combined.Data(), combined.Size())) << c.what;
        ByteSourceSet read;
        EXPECT_FALSE(parsed.ReadNested(&read)) << c.what;
        // A rejected nested header leaves the target at its default count of ten.
        EXPECT_EQ(read.Count(), 10u);
    }
}

TEST(StreamSet, SetCountOnlyBeforeWritingAndWithinTen)
{
    ByteSinkSet set;
    // Eleven is more streams than a set can hold.
    EXPECT_FALSE(set.SetCount(11));
    ASSERT_TRUE(set.Stream(1)->WriteBytes("x", 1));
    // Once a stream has been written, SetCount is refused and the count stays at ten.
    EXPECT_FALSE(set.SetCount(2));
    EXPECT_EQ(set.Count(), 10u);
}

} // namespace
