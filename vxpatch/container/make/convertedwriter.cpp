/*
 * Builds the branch-converted payload. It finds every executable image and gathers each one's code
 * stretches. It then writes the stretch table, appends the file and converts the stretches in
 * place within that copy. The finished payload is restored on a copy and compared with the input
 * before it is appended. The conversion covering the most bytes is reported for choosing
 * compression settings.
 */
#include "vxpatch/container/make/convertedwriter.h"

#include "vxpatch/container/convertedfile.h"
#include "vxpatch/container/make/codestretches.h"

#include <cstring>

namespace vxpatch {

namespace {

bool restoresExactly(const ByteSink &payload, const uint8_t *data, size_t length)
{
    ByteSink copy;
    // RestoreConvertedFile works in place, so it runs on a copy; an empty file skips the memcmp.
    return copy.WriteBytes(payload.Data(), payload.Size()) && RestoreConvertedFile(&copy) &&
           copy.Size() == length && (length == 0 || std::memcmp(copy.Data(), data, length) == 0);
}

BranchCode mostBytes(const GrowableArray<CodeStretch> &stretches)
{
    size_t bytes[kLastBranchCode + 1] = {};
    for (const CodeStretch &stretch : stretches)
        bytes[static_cast<uint32_t>(stretch.code)] += stretch.length;
    // Counting starts at code value 1, and only a strictly larger total wins, so ties go to the
    // lower code value and code value 0 is never chosen.
    uint32_t most = 1;
    for (uint32_t code = 2; code <= kLastBranchCode; ++code) {
        if (bytes[code] > bytes[most])
            most = code;
    }
    return static_cast<BranchCode>(most);
}

} // namespace

bool MakeConvertedPayload(const uint8_t *data, size_t length, PatchFormat format, ByteSink *out,
                          BranchCode *mainCode)
{
    if (format == PatchFormat::One)
        return false;
    GrowableArray<ExecutableElement> elements;
    GrowableArray<CodeStretch> stretches;
    if (!FindExecutableElements(data, length, format, &elements))
        return false;
    for (const ExecutableElement &element : elements) {
        if (!FindCodeStretches(data, element, &stretches))
            return false;
    }
    if (stretches.Empty())
        return false;
    ByteSink payload;
    if (!WriteStretchTable(stretches, &payload))
        return false;
    const size_t table = payload.Size();
    if (!payload.WriteBytes(data, length))
        return false;
    for (const CodeStretch &stretch : stretches)
        ConvertBranches(payload.MutableData() + table, stretch, true);
    *mainCode = mostBytes(stretches);
    return restoresExactly(payload, data, length) && out->AppendAndRelease(&payload);
}

} // namespace vxpatch
