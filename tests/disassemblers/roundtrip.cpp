/*
 * Runs a parsed program through the path a patch takes: optional label trimming, encoding into
 * tables, storing into sinks that are combined into one buffer, parsing that buffer back as
 * sources, loading, and assembling at the newest format. The first stage that fails stops the run
 * and writes its name into `failure`, so a test sees where the chain broke; `assembled` is filled
 * only when every stage succeeded.
 */
#include "roundtrip.h"

#include "vxpatch/program/assembleprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/encodeprogram.h"
#include "vxpatch/program/trimlabels.h"

namespace vxtest {

using namespace vxpatch;

RoundTrip Reassemble(ParsedProgram *program, bool trim)
{
    RoundTrip result;
    if (trim && !TrimLabels(program)) {
        result.failure = "trim";
        return result;
    }
    EncodedProgram encoded;
    if (EncodeProgram(*program, &encoded) != StatusOk) {
        result.failure = "encode";
        return result;
    }
    ByteSinkSet sinks;
    ByteSink stored;
    if (StoreEncodedProgram(encoded, &sinks) != StatusOk || !sinks.Combine(&stored)) {
        result.failure = "store";
        return result;
    }
    ByteSourceSet sources;
    EncodedProgram loaded;
    if (!sources.Parse(stored.Data(), stored.Size()) || LoadEncodedProgram(&sources, &loaded) != StatusOk) {
        result.failure = "load";
        return result;
    }
    ByteSink output;
    if (AssembleProgram(loaded, vxpatch::kNewestFormat, &output) != StatusOk) {
        result.failure = "assemble";
        return result;
    }
    result.assembled.assign(output.Data(), output.Data() + output.Size());
    return result;
}

} // namespace vxtest
