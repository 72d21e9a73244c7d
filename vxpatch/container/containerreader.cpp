/*
 * Unpacks a container. DecompressBuffer reads three varints (magic, checksum, directive).
 * readPayload maps the directive to a format, refuses formats after newest, and decodes the single
 * LZMA2 block in one of three ways: straight into the result, into the result followed by undoing
 * branch conversion, or into a payload handed to RebuildFromDisAndDiff. The checksum is compared
 * over the final bytes, and DecompressFile writes the target only after that passed.
 */
#include "vxpatch/container/containerreader.h"

#include "vxpatch/base/enginelog.h"
#include "vxpatch/container/containerformat.h"
#include "vxpatch/container/convertedfile.h"
#include "vxpatch/container/disanddiffreader.h"
#include "vxpatch/streams/checksum.h"
#include "vxpatch/streams/lzma2block.h"
#include "vxpatch/streams/mappedfile.h"
#include "vxpatch/streams/wholefile.h"

namespace vxpatch {

namespace {

// The format of the directive's payload; false for a directive no format has.
bool formatOf(uint32_t directive, PatchFormat *format)
{
    switch (directive) {
    case ContainerPlain:
    case ContainerExecutableAware:
        *format = PatchFormat::One;
        return true;
    case ContainerExecutableAwareFormat2:
    case ContainerBranchConverted:
        *format = PatchFormat::Two;
        return true;
    default:
        return false;
    }
}

bool readPayload(ByteSource *container, uint32_t directive, PatchFormat newest,
                 ByteSink *result)
{
    PatchFormat format;
    // Unknown directives and known ones from a format after newest get the same message, so an
    // older reader refuses newer containers the same way.
    if (!formatOf(directive, &format) || !FormatWithin(format, newest)) {
        LogError("Unknown preprocessing dirrective");
        return false;
    }
    if (directive == ContainerPlain) {
        if (!ReadLzma2Block(container, result)) {
            LogError("could not decompress file");
            return false;
        }
        return true;
    }
    if (directive == ContainerBranchConverted) {
        if (!ReadLzma2Block(container, result)) {
            LogError("could not decompress file");
            return false;
        }
        // Branch conversion is undone in place on the result, which is left holding only the file
        // bytes that the checksum covers.
        return RestoreConvertedFile(result);
    }
    // Directives 2 and 3 land here: their block is an intermediate payload, not the file, so it is
    // decoded apart from result.
    ByteSink payload;
    if (!ReadLzma2Block(container, &payload)) {
        LogError("could not decompress file");
        return false;
    }
    return RebuildFromDisAndDiff(payload, format, result);
}

} // namespace

bool DecompressBuffer(ByteSource *container, ByteSink *result, PatchFormat newest)
{
    uint32_t magic, checksum, directive;
    if (!container->ReadVarint(&magic) || !container->ReadVarint(&checksum)
        || !container->ReadVarint(&directive)) {
        LogError("could not read lzma header");
        return false;
    }
    if (magic != kContainerMagic) {
        LogError("not lzma file");
        return false;
    }
    if (!readPayload(container, directive, newest, result))
        return false;
    // Checked over the rebuilt file, not the packed bytes, so a fault in any rebuild step also
    // fails here.
    if (ComputeChecksum(result->Data(), result->Size()) != checksum) {
        LogError("crc mismatch");
        return false;
    }
    return true;
}

bool DecompressFile(const oschar *source, const oschar *target, PatchFormat newest)
{
    MappedFile file;
    if (!file.Open(source)) {
        LogError("could not open lzma file");
        return false;
    }
    ByteSource container;
    container.Init(file.Data(), file.Length());
    ByteSink result;
    if (!DecompressBuffer(&container, &result, newest))
        return false;
    // Through a file beside the target: a failed write must not leave a truncated target.
    if (!ReplaceWholeFile(target, result.Data(), result.Size())) {
        LogError("could not write output file");
        return false;
    }
    return true;
}

} // namespace vxpatch
