/*
 * Runs `unpack`. It maps IN, decompresses it into memory with DecompressBuffer, and replaces OUT
 * only on success. When decompression fails, it reads the leading varint again to tell a damaged
 * container from a file that never was one.
 */
#include "command.h"
#include "inputfile.h"
#include "toollog.h"

#include "vxpatch/container/containerformat.h"
#include "vxpatch/container/containerreader.h"
#include "vxpatch/streams/wholefile.h"

#include <cerrno>

namespace vxtool {

namespace {

// A container starts with its magic; a file without it was never one, which tells the user
// more than "damaged".
bool StartsAsContainer(const InputFile &input)
{
    // This is a fresh ByteSource over the same mapped bytes, so it does not depend on how far
    // DecompressBuffer read.
    vxpatch::ByteSource source;
    source.Init(input.Data(), input.Length());
    uint32_t magic = 0;
    // An empty or truncated file fails ReadVarint and counts as not a container.
    return source.ReadVarint(&magic) && magic == vxpatch::kContainerMagic;
}

} // namespace

int RunUnpack(const Arguments &arguments)
{
    const std::string &in = arguments.Operand(0), &out = arguments.Operand(1);
    InputFile input;
    std::string error;
    if (!input.Open(in, &error)) {
        ReportFailure("unpack", error);
        return ExitFailure;
    }
    vxpatch::ByteSource container;
    container.Init(input.Data(), input.Length());
    vxpatch::ByteSink result;
    // Any DecompressBuffer failure lands here; the magic check below only picks which of the two
    // messages to show.
    if (!vxpatch::DecompressBuffer(&container, &result)) {
        const char *reason = StartsAsContainer(input)
            ? " is damaged: it does not unpack to the file it was made from"
            : " is not a packed container";
        ReportFailure("unpack", Quoted(in) + reason);
        return ExitFailure;
    }
    if (!vxpatch::ReplaceWholeFile(out.c_str(), result.Data(), result.Size())) {
        ReportFailure("unpack", CannotWrite(out, errno));
        return ExitFailure;
    }
    return ExitOk;
}

} // namespace vxtool
