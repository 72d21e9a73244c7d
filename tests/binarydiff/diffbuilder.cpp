/*
 * Builds diffs byte by byte from DiffParts and applies them in memory for the tests. Each triple
 * becomes three signed varints; a stored body is the three stream lengths followed by the streams.
 * Method 1 writes three separate LZMA2 blocks, method 2 wraps the whole stored body in one block,
 * and any other method byte gets a plain stored body, so a rejected method is always followed by a
 * readable body. applyDiff reports success, whatever output was produced, and the patch bytes left
 * unread. LogCapture keeps only error messages.
 */
#include "diffbuilder.h"

#include "vxpatch/binarydiff/binarydiff.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"

namespace binarydifftest {

Bytes bytesOf(const vxpatch::ByteSink &sink)
{
    return Bytes(sink.Data(), sink.Data() + sink.Size());
}

Bytes bytesOf(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

static vxpatch::ByteSink controlStream(const std::vector<Triple> &triples)
{
    vxpatch::ByteSink sink;
    for (const Triple &t : triples) {
        // The field order per triple (diff, extra, seek) must match the order in which the applier
        // reads them.
        sink.WriteSignedVarint(t.diff);
        sink.WriteSignedVarint(t.extra);
        sink.WriteSignedVarint(t.seek);
    }
    return sink;
}

Bytes storedBody(const DiffParts &parts)
{
    const vxpatch::ByteSink control = controlStream(parts.control);
    vxpatch::ByteSink body;
    body.WriteSizeVarint(control.Size());
    body.WriteSizeVarint(parts.diff.size());
    body.WriteSizeVarint(parts.extra.size());
    body.WriteBytes(control.Data(), control.Size());
    body.WriteBytes(parts.diff.data(), parts.diff.size());
    body.WriteBytes(parts.extra.data(), parts.extra.size());
    return bytesOf(body);
}

static void writeBody(const DiffParts &parts, uint8_t method, vxpatch::ByteSink *out)
{
    // Method 1 writes no length prefix of its own; the three blocks follow one another directly.
    if (method == 1) {
        const vxpatch::ByteSink control = controlStream(parts.control);
        vxpatch::WriteLzma2Block(control.Data(), control.Size(), out);
        vxpatch::WriteLzma2Block(parts.diff.data(), parts.diff.size(), out);
        vxpatch::WriteLzma2Block(parts.extra.data(), parts.extra.size(), out);
        return;
    }
    const Bytes body = storedBody(parts);
    if (method == 2)
        vxpatch::WriteLzma2Block(body.data(), body.size(), out);
    else
        out->WriteBytes(body.data(), body.size());
}

Bytes buildDiff(const DiffParts &parts, uint32_t newSize, uint8_t method)
{
    vxpatch::ByteSink out;
    // Method byte first, then the new size as an unsigned varint, ahead of any body.
    out.WriteBytes(&method, 1);
    out.WriteVarint(newSize);
    writeBody(parts, method, &out);
    return bytesOf(out);
}

Bytes buildDiffWithHeader(const DiffParts &parts, uint32_t newSize, uint8_t method,
                          uint32_t checksum)
{
    vxpatch::ByteSink out;
    // The checksum comes from the caller rather than being computed, so a test can build a
    // mismatching header.
    out.WriteBytes(vxpatch::kBinaryDiffMagic, sizeof(vxpatch::kBinaryDiffMagic));
    out.WriteVarint(checksum);
    const Bytes rest = buildDiff(parts, newSize, method);
    out.WriteBytes(rest.data(), rest.size());
    return bytesOf(out);
}

ApplyResult applyDiff(const Bytes &oldBytes, const Bytes &patch, bool withHeader)
{
    vxpatch::ByteSource old, source;
    old.Init(oldBytes.data(), oldBytes.size());
    source.Init(patch.data(), patch.size());
    vxpatch::ByteSink out;
    ApplyResult result;
    // The output is kept even on failure, and patchLeft records where reading stopped.
    result.ok = vxpatch::ApplyBinaryDiff(&old, &source, &out, withHeader);
    result.output = bytesOf(out);
    result.patchLeft = source.Remaining();
    return result;
}

void LogCapture::Write(const std::string &line, int level, const std::string &channel,
                       uint64_t id, const std::string &timestamp, const char *levelName)
{
    // Only error records are kept; other levels pass through unrecorded.
    if (level != vxlog::LogLevel_ERROR)
        return;
    // The message follows the fourth bar of the record line's prefix.
    size_t at = 0;
    // Each pass moves at just past the next bar, so for "a|b|c|d|msg" four passes leave the
    // message "msg".
    for (int bar = 0; bar < 4 && at != std::string::npos; ++bar)
        at = line.find('|', at) + 1;
    messages.push_back(line.substr(at));
}

} // namespace binarydifftest
