#include "vxpatch/container/make/containerwriter.h"

#include "vxpatch/base/enginelog.h"
#include "vxpatch/container/containerformat.h"
#include "vxpatch/container/make/convertedwriter.h"
#include "vxpatch/container/make/disanddiffwriter.h"
#include "vxpatch/disassemblers/detection.h"
#include "vxpatch/streams/checksum.h"
#include "vxpatch/streams/make/lzma2blockwriter.h"
#include "vxpatch/streams/mappedfile.h"
#include "vxpatch/streams/wholefile.h"

#include <sys/stat.h>

#include <utility>

namespace vxpatch {

namespace {

// How the payload of a file is compressed: weighing every match, as xz -9e does, and for an
// ARM image with literal and match positions counted in the four-byte words its
// instructions come in.
Lzma2Settings payloadSettings(const uint8_t *data, size_t length, PatchFormat format)
{
    Lzma2Settings settings;
    settings.niceLength = kLongestMatch;
    ExecutableType type = EXE_UNKNOWN;
    size_t imageLength = 0;
    if (IdentifyExecutable(data, length, format, &type, &imageLength) == StatusOk
        && type == EXE_ELF_32_ARM) {
        settings.literalContextBits = 1;
        settings.literalPositionBits = 2;
        settings.positionBits = 2;
    }
    return settings;
}

bool writeContainer(uint32_t checksum, uint32_t directive, const uint8_t *payload,
                    size_t length, const Lzma2Settings &settings, ByteSink *out)
{
    return out->WriteVarint(kContainerMagic) && out->WriteVarint(checksum)
        && out->WriteVarint(directive) && WriteLzma2Block(payload, length, out, settings);
}

// Inputs below this size are packed with both reference limits and the smaller kept; above
// it the lower limit always won and a second disassembly would cost seconds.
constexpr size_t kTryBothLimitsBelow = 1 << 20;

bool writeExecutableAware(uint32_t checksum, const uint8_t *data, size_t length,
                          PatchFormat format, int32_t limit, const Lzma2Settings &settings,
                          ByteSink *out)
{
    ByteSink set;
    return MakeDisAndDiffSet(data, length, format, &set, limit) &&
           writeContainer(checksum, ExecutableAwareDirective(format), set.Data(), set.Size(),
                          settings, out);
}

// Code of fixed-size instructions compresses best with literal and match positions counted
// in their four-byte words, as payloadSettings does for ARM images; x86 code keeps the
// byte-wise model.
Lzma2Settings convertedSettings(BranchCode code)
{
    Lzma2Settings settings;
    settings.niceLength = kLongestMatch;
    if (code != BranchCode::X86 && code != BranchCode::X64) {
        settings.literalContextBits = 1;
        settings.literalPositionBits = 2;
        settings.positionBits = 2;
    }
    return settings;
}

bool writeBranchConverted(uint32_t checksum, const uint8_t *data, size_t length,
                          PatchFormat format, ByteSink *out)
{
    ByteSink payload;
    BranchCode code;
    return MakeConvertedPayload(data, length, format, &payload, &code) &&
           writeContainer(checksum, ContainerBranchConverted, payload.Data(), payload.Size(),
                          convertedSettings(code), out);
}

// Keeps the smaller of `best` and `candidate` in `best`; an empty `best` holds no form yet.
void keepSmaller(ByteSink *best, ByteSink *candidate)
{
    if (best->Size() == 0 || candidate->Size() < best->Size())
        *best = std::move(*candidate);
}

bool isEmptyFile(const oschar *path)
{
    struct stat info;
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

} // namespace

bool CompressBuffer(const uint8_t *data, size_t length, ContainerMode mode, ByteSink *out,
                    PatchFormat format)
{
    const uint32_t checksum = ComputeChecksum(data, length);
    const Lzma2Settings settings = payloadSettings(data, length, format);
    if (mode == ContainerMode::Plain)
        return writeContainer(checksum, ContainerPlain, data, length, settings, out);
    ByteSink aware;
    const bool programs = writeExecutableAware(checksum, data, length, format,
                                               kRareReferenceLimit, settings, &aware);
    if (!programs)
        aware.Truncate(0);
    ByteSink other;
    if (programs && length < kTryBothLimitsBelow &&
        writeExecutableAware(checksum, data, length, format, kRareReferenceLimitSmallImage,
                             settings, &other))
        keepSmaller(&aware, &other);
    ByteSink converted;
    if (writeBranchConverted(checksum, data, length, format, &converted))
        keepSmaller(&aware, &converted);
    if (aware.Size() == 0) {
        LogWarning("falling back to default compression");
        return writeContainer(checksum, ContainerPlain, data, length, settings, out);
    }
    if (mode == ContainerMode::Smallest) {
        // Small images and images that are mostly data can lose more to the programs' address
        // streams than the disassembly gains; only packing both forms tells.
        ByteSink plain;
        if (writeContainer(checksum, ContainerPlain, data, length, settings, &plain)
            && KeepsPlainContainer(plain.Size(), aware.Size()))
            return out->AppendAndRelease(&plain);
    }
    return out->AppendAndRelease(&aware);
}

// A tie goes to the plain form: it unpacks faster.
bool KeepsPlainContainer(size_t plainSize, size_t awareSize)
{
    return plainSize <= awareSize;
}

bool CompressFile(const oschar *source, const oschar *target, ContainerMode mode,
                  PatchFormat format)
{
    MappedFile file;
    // An empty file cannot be mapped, yet it packs like any other.
    const bool mapped = file.Open(source);
    if (!mapped && !isEmptyFile(source)) {
        LogError("could not open input file");
        return false;
    }
    ByteSink container;
    if (!CompressBuffer(file.Data(), file.Length(), mode, &container, format)) {
        LogError("could not compress file");
        return false;
    }
    if (!ReplaceWholeFile(target, container.Data(), container.Size())) {
        LogError("could not write output file");
        return false;
    }
    return true;
}

} // namespace vxpatch
