/*
 * Packs files into the container and unpacks them through CompressFile and DecompressFile, and
 * checks the packed bytes field by field. The fields are a varint magic, a varint checksum of the
 * original content, a varint directive, then one LZMA2 block. The helpers build containers by hand
 * from those same fields, so the reader can be fed a wrong magic, checksum, directive or block
 * without going through the writer. Each test runs in a fresh QTemporaryDir held by the fixture.
 * write() and read() move bytes between memory and files in it. LogCapture records the messages
 * the library logs, so their exact text and order can be compared.
 */
#include "vxpatch/container/containerformat.h"
#include "vxpatch/container/containerreader.h"
#include "vxpatch/container/make/containerwriter.h"
#include "vxpatch/streams/checksum.h"
#include "vxpatch/streams/lzma2block.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"

#include "streams/bytes.h"
#include "streams/logcapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <string>

using streamstest::Bytes;
using streamstest::bytesOf;
using streamstest::LogCapture;
using vxpatch::ByteSink;

namespace {

Bytes textBytes(size_t size)
{
    Bytes bytes;
    for (size_t i = 0; bytes.size() < size; ++i) {
        const std::string line = "line " + std::to_string(i * 7919 % 1000) + " of the file\n";
        bytes.insert(bytes.end(), line.begin(), line.end());
    }
    bytes.resize(size);
    return bytes;
}

// Compresses `content` into one standalone LZMA2 block with the library's writer. A failed write
// shows as a test failure, but the function still returns whatever the sink holds.
Bytes lzma2Block(const Bytes &content)
{
    ByteSink sink;
    EXPECT_TRUE(vxpatch::WriteLzma2Block(content.data(), content.size(), &sink));
    return bytesOf(sink);
}

// Lays out a container by hand in the order the reader expects, each header field as a varint. The
// payload is appended raw, so a caller can pass a broken or empty block.
Bytes container(uint32_t magic, uint32_t checksum, uint32_t directive, const Bytes &payload)
{
    ByteSink sink;
    sink.WriteVarint(magic);
    sink.WriteVarint(checksum);
    sink.WriteVarint(directive);
    sink.WriteBytes(payload.data(), payload.size());
    return bytesOf(sink);
}

uint32_t checksumOf(const Bytes &bytes)
{
    return vxpatch::ComputeChecksum(bytes.data(), bytes.size());
}

class ContainerTest : public testing::Test {
protected:
    // Paths name files inside the temporary directory, so every test starts with an empty
    // directory and leaves nothing behind once m_Dir is destroyed.
    std::string path(const std::string &name) const
    {
        return m_Dir.filePath(QString::fromStdString(name)).toStdString();
    }

    // Overwrites the file on each call, which lets a loop reuse one name. The stream is a
    // temporary, so the file is closed before the path is returned.
    std::string write(const std::string &name, const Bytes &content) const
    {
        const std::string p = path(name);
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char *>(content.data()),
                   static_cast<std::streamsize>(content.size()));
        return p;
    }

    // Reads the whole file as bytes. A missing file reads as empty, because the stream yields
    // nothing.
    static Bytes read(const std::string &p)
    {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    QTemporaryDir m_Dir;
};

TEST_F(ContainerTest, PackAndUnpackGiveTheSameBytes)
{
    // Sizes 0, 1 and 100000 cover an empty file, a one-byte file and one large enough to compress
    // in earnest, each in both container modes.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{100000}}) {
        const Bytes content = textBytes(size);
        const std::string in = write("in", content);
        for (const auto mode : {vxpatch::ContainerMode::Plain,
                                vxpatch::ContainerMode::ExecutableAware}) {
            ASSERT_TRUE(vxpatch::CompressFile(in.c_str(), path("packed").c_str(), mode)) << size;
            const Bytes packed = read(path("packed"));
            // Magic, then the checksum and directive 1 (text is never executable), then one
            // block of the content and nothing after it.
            ASSERT_GE(packed.size(), 4u);
            // The first four bytes are compared as literals rather than through kContainerMagic,
            // so the start of the format on disk is pinned down independently of the constant.
            EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 4), (Bytes{0xE9, 0xAE, 0xA8, 0x3F}));
            vxpatch::ByteSource source;
            source.Init(packed.data(), packed.size());
            uint32_t magic = 0, checksum = 0, directive = 0;
            ByteSink payload;
            EXPECT_TRUE(source.ReadVarint(&magic) && source.ReadVarint(&checksum)
                        && source.ReadVarint(&directive)
                        && vxpatch::ReadLzma2Block(&source, &payload));
            EXPECT_EQ(checksum, checksumOf(content));
            EXPECT_EQ(directive, 1u);
            EXPECT_EQ(bytesOf(payload), content);
            // Nothing may follow the block: IsConsumed fails if the writer appended anything after
            // it.
            EXPECT_TRUE(source.IsConsumed());
            ASSERT_TRUE(vxpatch::DecompressFile(path("packed").c_str(), path("out").c_str()));
            EXPECT_EQ(read(path("out")), content) << size;
        }
    }
}

TEST_F(ContainerTest, ExecutableAwareModeFallsBackForDataFiles)
{
    // Text is not an executable, so the executable-aware mode must still succeed and log that it
    // used the plain form instead.
    const std::string in = write("in", textBytes(500));
    LogCapture log;
    ASSERT_TRUE(vxpatch::CompressFile(in.c_str(), path("packed").c_str(),
                                      vxpatch::ContainerMode::ExecutableAware));
    EXPECT_TRUE(log.contains("falling back to default compression"));
}

TEST_F(ContainerTest, EmptyBlockWithTheChecksumOfNothingGivesAnEmptyFile)
{
    const std::string packed =
        write("packed", container(vxpatch::kContainerMagic, 0xFFFFFFFFu, 1, lzma2Block({})));
    // An empty block must still produce an existing, empty output file rather than no file at all.
    ASSERT_TRUE(vxpatch::DecompressFile(packed.c_str(), path("out").c_str()));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(path("out"))));
    EXPECT_TRUE(read(path("out")).empty());
}

TEST_F(ContainerTest, TrailingBytesAreIgnored)
{
    const Bytes content = textBytes(3000);
    Bytes bytes = container(vxpatch::kContainerMagic, checksumOf(content), 1, lzma2Block(content));
    // Four bytes follow the block; the reader stops at the block's end, and the result must still
    // match.
    bytes.insert(bytes.end(), {'j', 'u', 'n', 'k'});
    const std::string packed = write("packed", bytes);
    ASSERT_TRUE(vxpatch::DecompressFile(packed.c_str(), path("out").c_str()));
    EXPECT_EQ(read(path("out")), content);
}

TEST_F(ContainerTest, BadContainersAreReportedAndLeaveTheTargetAlone)
{
    const Bytes content = textBytes(3000);
    const uint32_t crc = checksumOf(content);
    const Bytes block = lzma2Block(content);
    Bytes props41 = block;
    // Overwrites the block's first byte, which the case names as its properties, with a value the
    // decoder must reject. The block reader logs error 4, then the container reader logs the
    // general failure.
    props41[0] = 41;
    const uint32_t magic = vxpatch::kContainerMagic;
    // Each case lists the exact messages logged, in order. In the two-message cases, the block
    // reader's error comes first and the container reader's second.
    const struct {
        const char *what;
        Bytes bytes;
        std::vector<std::string> messages;
    } cases[] = {
        {"empty file", {}, {"could not open lzma file"}},
        {"header cut short", {0xE9, 0xAE, 0xA8, 0x3F, 0x01}, {"could not read lzma header"}},
        {"wrong magic", container(magic + 1, crc, 1, block), {"not lzma file"}},
        {"checksum off by one bit", container(magic, crc ^ 1, 1, block), {"crc mismatch"}},
        {"directive 5", container(magic, crc, 5, block), {"Unknown preprocessing dirrective"}},
        {"directive 0", container(magic, crc, 0, block), {"Unknown preprocessing dirrective"}},
        {"properties 41", container(magic, crc, 1, props41),
         {"Error uncompressing data 4", "could not decompress file"}},
        {"block missing", container(magic, crc, 1, {}),
         {"Error read LZMA2 properties", "could not decompress file"}},
    };
    for (const auto &c : cases) {
        const std::string packed = write("packed", c.bytes);
        // The target holds "old" before each attempt and must still hold it afterwards. A failed
        // unpack must therefore leave an existing target untouched, even when the failure is found
        // only after decompressing, as in the checksum case.
        const std::string target = write("target", {'o', 'l', 'd'});
        LogCapture log;
        EXPECT_FALSE(vxpatch::DecompressFile(packed.c_str(), target.c_str())) << c.what;
        EXPECT_EQ(log.messages, c.messages) << c.what;
        EXPECT_EQ(read(target), (Bytes{'o', 'l', 'd'})) << c.what;
    }
    // Only "packed" and "target" may remain: a failed unpack must leave no temporary or partial
    // file in the directory.
    EXPECT_EQ(QDir(m_Dir.path()).entryList(QDir::Files).size(), 2);
}

TEST_F(ContainerTest, MissingInputsAndUnwritableTargets)
{
    LogCapture log;
    // A missing input fails before any output file is created.
    EXPECT_FALSE(vxpatch::DecompressFile(path("missing").c_str(), path("out").c_str()));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("out"))));

    const Bytes content = textBytes(10);
    const std::string packed = write(
        "packed", container(vxpatch::kContainerMagic, checksumOf(content), 1, lzma2Block(content)));
    // The target's directory does not exist, so writing fails after a valid read. The log then
    // holds exactly one message for each of the two failures so far.
    EXPECT_FALSE(vxpatch::DecompressFile(packed.c_str(), path("no/dir/out").c_str()));
    EXPECT_EQ(log.messages,
              (std::vector<std::string>{"could not open lzma file", "could not write output file"}));

    // Packing a missing file must fail as well and create no output.
    EXPECT_FALSE(vxpatch::CompressFile(path("missing").c_str(), path("out").c_str(),
                                       vxpatch::ContainerMode::Plain));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path("out"))));
}

} // namespace
