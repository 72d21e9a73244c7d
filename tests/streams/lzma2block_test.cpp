/*
 * Tests a block format made of a properties byte, a varint unpacked size and raw LZMA2 data.
 * Blocks are round-tripped through WriteLzma2Block and ReadLzma2Block, and they are exchanged with
 * the xz tool in raw mode in both directions. Bad blocks must fail with exactly one logged message
 * and leave the source and sink untouched. CountLzma2Chunks splits raw data into chunk framing and
 * payload, and MeasureLzma2Parts gives the compressed cost of consecutive parts of the input. The
 * helpers split and assemble take blocks apart and rebuild them, so that single header fields can
 * be altered.
 */
#include "bytes.h"
#include "logcapture.h"

#include "vxpatch/streams/lzma2block.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <random>

using streamstest::Bytes;
using streamstest::bytesOf;
using streamstest::LogCapture;
using vxpatch::ByteSink;
using vxpatch::ByteSource;

namespace {

Bytes sampleData(size_t size, unsigned seed)
{
    // Text-like bytes with repeats, so the encoder has matches at several distances.
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        // Copying starts only after 64 bytes, so size - 32 is at least 33 and the 32-byte copy
        // both starts and ends inside the existing bytes.
        if (bytes.size() > 64 && random() % 3 == 0) {
            const size_t from = random() % (bytes.size() - 32);
            bytes.insert(bytes.end(), bytes.begin() + from, bytes.begin() + from + 32);
        } else {
            bytes.push_back(static_cast<uint8_t>('a' + random() % 26));
        }
    }
    // A final 32-byte copy can overshoot, so the result is trimmed to the exact size.
    bytes.resize(size);
    return bytes;
}

Bytes block(const Bytes &data)
{
    ByteSink sink;
    // EXPECT is used because gtest's ASSERT macros only work in functions returning void.
    EXPECT_TRUE(vxpatch::WriteLzma2Block(data.data(), data.size(), &sink));
    return bytesOf(sink);
}

// Splits a block into its properties byte, unpacked size and raw LZMA2 data.
struct BlockParts {
    uint8_t properties;
    uint32_t unpacked;
    Bytes data;
};

BlockParts split(const Bytes &bytes)
{
    ByteSource source;
    source.Init(bytes.data(), bytes.size());
    BlockParts parts;
    EXPECT_TRUE(source.ReadBytes(&parts.properties, 1));
    // ReadVarint leaves the source at the first data byte, so whatever remains is the raw LZMA2
    // data.
    EXPECT_TRUE(source.ReadVarint(&parts.unpacked));
    parts.data.assign(source.Position(), source.Position() + source.Remaining());
    return parts;
}

Bytes assemble(uint8_t properties, uint32_t unpacked, const Bytes &data)
{
    ByteSink sink;
    sink.WriteBytes(&properties, 1);
    sink.WriteVarint(unpacked);
    sink.WriteBytes(data.data(), data.size());
    return bytesOf(sink);
}

uint64_t dictionaryOf(uint8_t properties)
{
    // Decodes the LZMA2 dictionary-size byte: 2 or 3, chosen by the low bit, shifted left by p / 2
    // + 11. Properties 0 gives 2 << 11 = 4096, 15 gives 3 << 18 = 768 KiB, and 16 gives 2 << 19 =
    // 1 MiB; 40 is the special value for 4 GiB - 1.
    return properties == 40 ? 0xFFFFFFFFull : (2ull | (properties & 1)) << (properties / 2 + 11);
}

TEST(Lzma2Block, RoundTripsAppendingBehindExistingBytes)
{
    // Sizes run from empty input to 700000 bytes, and each block is followed by two trailer bytes
    // that the reader must leave unread.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{5000}, size_t{700000}}) {
        const Bytes data = sampleData(size, static_cast<unsigned>(size));
        Bytes bytes = block(data);
        const Bytes trailer = {0xAA, 0xBB};
        bytes.insert(bytes.end(), trailer.begin(), trailer.end());

        ByteSource source;
        source.Init(bytes.data(), bytes.size());
        ByteSink sink;
        // The sink already holds "xy", so the test can see that decoding appends rather than
        // overwrites.
        ASSERT_TRUE(sink.WriteBytes("xy", 2));
        ASSERT_TRUE(vxpatch::ReadLzma2Block(&source, &sink)) << size;
        Bytes expected = {'x', 'y'};
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(bytesOf(sink), expected) << size;
        // Exactly the trailer is left, so the reader consumed the whole block and nothing beyond
        // it.
        EXPECT_EQ(source.Remaining(), trailer.size()) << size;
    }
}

TEST(Lzma2Block, DictionaryFollowsTheInputSize)
{
    // 10 bytes get a 4096-byte dictionary (properties 0) and 700000 bytes get 768 KiB (properties
    // 15); both are the smallest dictionary size at or above the input length.
    EXPECT_EQ(dictionaryOf(split(block(sampleData(10, 1))).properties), 4096u);
    EXPECT_EQ(dictionaryOf(split(block(sampleData(700000, 1))).properties), 768u * 1024);
}

class Lzma2Interop : public testing::Test {
protected:
    // Feeds the input to xz on stdin and returns its stdout. Closing the write channel is what
    // lets xz see the end of its input. A nonzero exit code prints xz's stderr, and the wait is
    // capped at 60 seconds.
    Bytes runXz(const QStringList &arguments, const Bytes &input)
    {
        QProcess xz;
        xz.start("xz", arguments);
        EXPECT_TRUE(xz.waitForStarted());
        xz.write(reinterpret_cast<const char *>(input.data()), static_cast<qint64>(input.size()));
        xz.closeWriteChannel();
        EXPECT_TRUE(xz.waitForFinished(60000));
        EXPECT_EQ(xz.exitCode(), 0) << xz.readAllStandardError().toStdString();
        const QByteArray out = xz.readAllStandardOutput();
        return Bytes(out.begin(), out.end());
    }
};

TEST_F(Lzma2Interop, XzDecodesOurBlocks)
{
    const Bytes data = sampleData(300000, 7);
    const BlockParts parts = split(block(data));
    EXPECT_EQ(parts.unpacked, data.size());
    // Raw xz data carries no header, so the dictionary size has to be passed explicitly, decoded
    // from the block's properties byte.
    const QString dict = QString::number(dictionaryOf(parts.properties));
    EXPECT_EQ(runXz({"--format=raw", "--lzma2=dict=" + dict, "-d", "-c"}, parts.data), data);
}

TEST_F(Lzma2Interop, WeDecodeXzData)
{
    const Bytes data = sampleData(300000, 8);
    // Dictionary 1 MiB is properties byte 16.
    const Bytes raw = runXz({"--format=raw", "--lzma2=preset=6,dict=1MiB", "-c"}, data);
    // Wraps xz's raw output in the block header so that ReadLzma2Block can read it.
    const Bytes bytes = assemble(16, static_cast<uint32_t>(data.size()), raw);
    ByteSource source;
    source.Init(bytes.data(), bytes.size());
    ByteSink sink;
    ASSERT_TRUE(vxpatch::ReadLzma2Block(&source, &sink));
    EXPECT_EQ(bytesOf(sink), data);
    // IsConsumed confirms that the decoder stopped exactly at the end of xz's data.
    EXPECT_TRUE(source.IsConsumed());
}

TEST(Lzma2Block, BadBlocksAreReportedAndChangeNothing)
{
    const Bytes data = sampleData(2000, 3);
    const BlockParts good = split(block(data));
    // truncated keeps the first half of the data, and corrupt flips every bit of its middle byte.
    Bytes truncated = good.data;
    truncated.resize(truncated.size() / 2);
    Bytes corrupt = good.data;
    corrupt[corrupt.size() / 2] ^= 0xFF;
    const uint32_t size = good.unpacked;
    // Each case pairs a block with the single message the read must log. "bad size varint" has
    // five bytes that all carry the continuation bit, so the varint never ends within 32 bits.
    // Properties 41 is one past 40, the largest value the dictionary rule defines.
    const struct {
        const char *what;
        Bytes bytes;
        const char *message;
    } cases[] = {
        {"empty", {}, "Error read LZMA2 properties"},
        {"no size", {good.properties}, "Error read LZMA2 unpack size"},
        {"bad size varint", {good.properties, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "Error read LZMA2 unpack size"},
        {"properties 41", assemble(41, size, good.data), "Error uncompressing data 4"},
        {"announces one byte more", assemble(good.properties, size + 1, good.data),
         "Error uncompressing data 0"},
        {"announces one byte less", assemble(good.properties, size - 1, good.data),
         "Error uncompressing data 1"},
        {"truncated", assemble(good.properties, size, truncated), "Error uncompressing data 6"},
        {"no data", assemble(good.properties, size, {}), "Error uncompressing data 6"},
        {"corrupt", assemble(good.properties, size, corrupt), "Error uncompressing data 1"},
    };
    for (const auto &c : cases) {
        LogCapture log;
        ByteSource source;
        source.Init(c.bytes.data(), c.bytes.size());
        ByteSink sink;
        // "keep" is written first so the test can check that a failed read leaves earlier bytes in
        // place and appends nothing.
        ASSERT_TRUE(sink.WriteBytes("keep", 4));
        EXPECT_FALSE(vxpatch::ReadLzma2Block(&source, &sink)) << c.what;
        EXPECT_EQ(log.messages, std::vector<std::string>{c.message}) << c.what;
        EXPECT_EQ(bytesOf(sink), (Bytes{'k', 'e', 'e', 'p'})) << c.what;
        // Remaining still equals the whole input, so after a failed read the source is where it
        // was before the read.
        EXPECT_EQ(source.Remaining(), c.bytes.size()) << c.what;
    }
}

TEST(Lzma2Block, ALyingSizeCostsOnlyWhatTheDataHolds)
{
    // Ten bytes claiming four gigabytes under the largest dictionary.
    const Bytes bytes = assemble(40, 0xFFFFFFFFu, {0x01, 0x00, 0x00, 'a', 0x00});
    // The data is a stored chunk: control 0x01, then size bytes 0x00 0x00 meaning one byte, then
    // 'a', then the end marker 0x00. It yields one byte while the header announces 0xFFFFFFFF.
    ByteSource source;
    source.Init(bytes.data(), bytes.size());
    ByteSink sink;
    LogCapture log;
    EXPECT_FALSE(vxpatch::ReadLzma2Block(&source, &sink));
    // The sink must not grow toward the announced size; staying under 1 MiB shows that growth
    // followed the bytes the data actually produced.
    EXPECT_LT(sink.Capacity(), size_t{1} << 20);
    EXPECT_EQ(log.messages, std::vector<std::string>{"Error uncompressing data 0"});
}

Bytes randomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t &byte : bytes)
        byte = static_cast<uint8_t>(random());
    return bytes;
}

size_t measureTotal(const vxpatch::GrowableArray<size_t> &bytes)
{
    size_t total = 0;
    for (size_t value : bytes)
        total += value;
    return total;
}

TEST(Lzma2Chunks, SplitWrittenBlocksIntoFramingAndData)
{
    for (const Bytes &data : {Bytes{}, sampleData(5000, 1), sampleData(700000, 2),
                              randomBytes(100000, 3)}) {
        // The inputs include empty data, 700000 text-like bytes and 100000 random bytes that
        // barely compress.
        const Bytes raw = split(block(data)).data;
        vxpatch::Lzma2Chunks chunks;
        ASSERT_TRUE(vxpatch::CountLzma2Chunks(raw.data(), raw.size(), &chunks)) << data.size();
        // ended reports that the end marker was reached.
        EXPECT_TRUE(chunks.ended) << data.size();
        // Framing and payload together account for every byte of the raw data.
        EXPECT_EQ(chunks.framing + chunks.payload, raw.size()) << data.size();
        // At least one chunk header per 2 MiB of data, and the end marker.
        EXPECT_GE(chunks.framing, data.empty() ? 1u : 6u) << data.size();
    }
}

TEST(Lzma2Chunks, RejectChunksThatDoNotFit)
{
    const Bytes raw = split(block(sampleData(5000, 4))).data;
    Bytes truncated(raw.begin(), raw.end() - 2);
    Bytes trailing = raw;
    trailing.push_back(0x00);
    // truncated drops the last two bytes, and trailing adds a byte after the end marker. 0x03 is a
    // reserved LZMA2 control byte. 0x01 followed by size bytes 0x00 0x05 announces a stored chunk
    // of 6 bytes, since the field holds the size minus one, but only 2 bytes follow.
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"truncated", truncated},
        {"bytes after the end marker", trailing},
        {"reserved control byte", {0x03, 0x00, 0x00, 'a', 0x00}},
        {"stored chunk longer than the data", {0x01, 0x00, 0x05, 'a', 'b'}},
    };
    for (const auto &c : cases) {
        vxpatch::Lzma2Chunks chunks;
        EXPECT_FALSE(vxpatch::CountLzma2Chunks(c.bytes.data(), c.bytes.size(), &chunks)) << c.what;
    }
}

// A part that repeats earlier bytes costs little, new random bytes cost about their size,
// and the figures add up to about what the block spends on its data.
TEST(Lzma2Measure, PartsCostWhatTheyAddAfterTheBytesBefore)
{
    // The data is 200000 text bytes, then a copy of their first 100000, then 50000 random bytes,
    // so the ends 200000, 300000 and 350000 bound the three parts.
    const Bytes text = sampleData(200000, 5);
    const Bytes noise = randomBytes(50000, 6);
    Bytes data = text;
    data.insert(data.end(), text.begin(), text.begin() + 100000);
    data.insert(data.end(), noise.begin(), noise.end());
    vxpatch::GrowableArray<size_t> ends, bytes;
    for (size_t end : {size_t{200000}, size_t{300000}, data.size()})
        ASSERT_TRUE(ends.Push(end));
    ASSERT_TRUE(vxpatch::MeasureLzma2Parts(data.data(), data.size(), ends, &bytes));
    ASSERT_EQ(bytes.Size(), 3u);
    // The copied part must cost less than a fiftieth of what the first part costs.
    EXPECT_LT(bytes[1], bytes[0] / 50);
    // Random bytes do not compress, so the third part must cost within 1% of its 50000 bytes.
    EXPECT_GE(bytes[2], noise.size() * 99 / 100);
    EXPECT_LE(bytes[2], noise.size() * 101 / 100);

    const Bytes raw = split(block(data)).data;
    vxpatch::Lzma2Chunks chunks;
    ASSERT_TRUE(vxpatch::CountLzma2Chunks(raw.data(), raw.size(), &chunks));
    const double total = static_cast<double>(measureTotal(bytes));
    // The three costs together must come within 1% of the payload a real block spends, with
    // framing left out.
    EXPECT_NEAR(total, static_cast<double>(chunks.payload), 0.01 * static_cast<double>(chunks.payload));
}

TEST(Lzma2Measure, EndsMustCoverTheDataInOrder)
{
    const Bytes data = sampleData(1000, 7);
    // Ends must rise and the last must equal the data size: {500} stops short, {600, 400, 1000}
    // goes backwards, {500, 1001} passes the end, and {1000, 900} continues after the end.
    const std::vector<std::vector<size_t>> bad = {{500}, {600, 400, 1000}, {500, 1001}, {1000, 900}};
    for (const std::vector<size_t> &list : bad) {
        vxpatch::GrowableArray<size_t> ends, bytes;
        for (size_t end : list)
            ASSERT_TRUE(ends.Push(end));
        EXPECT_FALSE(vxpatch::MeasureLzma2Parts(data.data(), data.size(), ends, &bytes))
            << list.size() << " ends, first " << list[0];
    }
}

} // namespace
