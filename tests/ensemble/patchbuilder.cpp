/*
 * Builds patch bytes for the applier's tests from small pieces: varint runs, stored diffs, stream
 * sets, and a header followed by one LZMA2 block. Each builder writes into a vxpatch sink and
 * copies the sink's contents into a Bytes vector. FinalDiffPatch chains them into a full patch,
 * and ApplyInMemory runs the ensemble applier over in-memory sources and a sink.
 */
#include "patchbuilder.h"

#include "vxpatch/binarydiff/make/binarydiffmaker.h"
#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/streams/checksum.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"
#include "vxpatch/streams/streamset.h"

#include <fstream>
#include <iterator>

namespace vxtest {

// Each value is written as a varint, in order. An empty list gives empty bytes.
Bytes Varints(const std::vector<uint32_t> &values)
{
    vxpatch::ByteSink sink;
    for (uint32_t value : values)
        sink.WriteVarint(value);
    return Bytes(sink.Data(), sink.Data() + sink.Size());
}

Bytes ToBytes(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

Bytes Concat(const Bytes &a, const Bytes &b)
{
    Bytes joined = a;
    joined.insert(joined.end(), b.begin(), b.end());
    return joined;
}

// Returns empty bytes if MakeBinaryDiff fails. An empty result therefore cannot be told apart from
// a failure.
Bytes Diff(const Bytes &from, const Bytes &to)
{
    vxpatch::ByteSink sink;
    if (!vxpatch::MakeBinaryDiff(from.data(), from.size(), to.data(), to.size(),
                                 vxpatch::BinaryDiffStored, false, &sink))
        return Bytes();
    return Bytes(sink.Data(), sink.Data() + sink.Size());
}

// Builds a set holding one empty nested set per element, combines it, and diffs it against itself.
// With zero elements, the diff is taken over a combined set that has no nested entries.
Bytes ParameterDiff(size_t elements)
{
    vxpatch::ByteSinkSet predicted;
    for (size_t i = 0; i < elements; ++i) {
        vxpatch::ByteSinkSet none;
        predicted.WriteNested(&none);
    }
    vxpatch::ByteSink combined;
    predicted.Combine(&combined);
    const Bytes set(combined.Data(), combined.Data() + combined.Size());
    return Diff(set, set);
}

Bytes StreamSet(const std::vector<Bytes> &streams)
{
    vxpatch::ByteSinkSet set;
    // The count must be set first, so that Stream(i) exists for every index written below.
    set.SetCount(streams.size());
    for (size_t i = 0; i < streams.size(); ++i)
        set.Stream(i)->WriteBytes(streams[i].data(), streams[i].size());
    vxpatch::ByteSink combined;
    set.Combine(&combined);
    return Bytes(combined.Data(), combined.Data() + combined.Size());
}

// The five fixed fields always come first, in this order. The formFields follow, so an empty
// formFields leaves the body directly after finalSizePrediction.
Bytes Patch(const PatchHeader &header, const Bytes &body)
{
    vxpatch::ByteSink sink;
    for (uint32_t value : {header.magic, header.version, header.sourceChecksum,
                           header.targetChecksum, header.finalSizePrediction})
        sink.WriteVarint(value);
    for (uint32_t value : header.formFields)
        sink.WriteVarint(value);
    vxpatch::WriteLzma2Block(body.data(), body.size(), &sink);
    return Bytes(sink.Data(), sink.Data() + sink.Size());
}

uint32_t Checksum(const Bytes &bytes)
{
    return vxpatch::ComputeChecksum(bytes.data(), bytes.size());
}

Bytes FinalDiffPatch(const Bytes &oldFile, const Bytes &newFile)
{
    // A set of ten empty streams, which the body carries as a diff from itself to itself.
    const Bytes emptySets = StreamSet(std::vector<Bytes>(10));
    // Four streams in order: a varint 0, a parameter diff of zero elements, the empty-set diff,
    // and the diff from oldFile to newFile.
    const Bytes body = StreamSet({Varints({0}), ParameterDiff(0), Diff(emptySets, emptySets),
                                  Diff(oldFile, newFile)});
    PatchHeader header;
    header.sourceChecksum = Checksum(oldFile);
    header.targetChecksum = Checksum(newFile);
    header.finalSizePrediction = static_cast<uint32_t>(oldFile.size());
    return Patch(header, body);
}

// The result is assigned whenever it is non-null, whatever the status. On failure it receives
// whatever the sink holds.
uint32_t ApplyInMemory(const Bytes &oldFile, const Bytes &patch, Bytes *result,
                       vxpatch::PatchFormat newest)
{
    vxpatch::ByteSource oldSource, patchSource;
    oldSource.Init(oldFile.data(), oldFile.size());
    patchSource.Init(patch.data(), patch.size());
    vxpatch::ByteSink sink;
    const uint32_t status =
        vxpatch::ApplyEnsemblePatchStreams(&oldSource, &patchSource, &sink, newest);
    if (result)
        result->assign(sink.Data(), sink.Data() + sink.Size());
    return status;
}

Bytes ReadFile(const std::string &path)
{
    // A path that cannot be opened yields empty bytes.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const Bytes &bytes)
{
    // Trunc replaces any existing file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string FixturePath(const std::string &name)
{
    return std::string(VX_SOURCE_DIR) + "/tests/fixtures/" + name;
}

} // namespace vxtest
