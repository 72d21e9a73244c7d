/*
 * Reads the payload as a set of streams and treats every stream but the last as a stored program.
 * Each program is assembled, in order, onto one shared buffer. The last stream is then applied as
 * a binary diff from that buffer to the result. Each program lives only inside its own helper
 * call.
 */
#include "vxpatch/container/disanddiffreader.h"

#include "vxpatch/base/enginelog.h"
#include "vxpatch/binarydiff/binarydiff.h"
#include "vxpatch/program/assembleprogram.h"

namespace vxpatch {

namespace {

bool assembleStoredProgram(ByteSource *stream, PatchFormat format, ByteSink *assembly)
{
    ByteSourceSet sources;
    // The rest of the program's stream is parsed as its own nested set of streams.
    if (!sources.ParseRemaining(*stream)) {
        LogError("could not init program_source set");
        return false;
    }
    StoredProgram program;
    if (ReadStoredProgram(&sources, &program) != StatusOk) {
        LogError("could not read encoded program");
        return false;
    }
    if (AssembleProgram(program, format, assembly) != StatusOk) {
        LogError("could not assemble program");
        return false;
    }
    return true;
}

} // namespace

bool RebuildFromDisAndDiff(const ByteSink &payload, PatchFormat format, ByteSink *result)
{
    ByteSourceSet set;
    if (!set.Parse(payload.Data(), payload.Size())) {
        LogError("could not init dif_and_dis set");
        return false;
    }
    // At least one program stream and the diff stream are needed.
    if (set.Count() < 2) {
        LogError("dis_and_diff too small");
        return false;
    }
    const size_t programs = set.Count() - 1;
    ByteSink assembly;
    for (size_t i = 0; i < programs; ++i) {
        if (!assembleStoredProgram(set.Stream(i), format, &assembly))
            return false;
    }
    ByteSource old;
    // The assemblies, lying back to back, form the old side the diff reads from.
    old.Init(assembly);
    if (!ApplyBinaryDiff(&old, set.Stream(programs), result, false)) {
        LogError("could not apply diff");
        return false;
    }
    return true;
}

} // namespace vxpatch
