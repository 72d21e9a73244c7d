/*
 * Helpers for the program tests that copy a sink's bytes into a vector. They assemble an encoded
 * program only after storing it into a set of sinks, combining those, parsing them back and
 * reading a stored program.
 */
#include "programtestsupport.h"

#include "vxpatch/program/assembleprogram.h"

namespace vxtest {

std::vector<uint8_t> bytesOf(const vxpatch::ByteSink &sink)
{
    return std::vector<uint8_t>(sink.Data(), sink.Data() + sink.Size());
}

vxpatch::Status assembleStored(const vxpatch::EncodedProgram &program, vxpatch::ByteSink *out)
{
    vxpatch::ByteSinkSet set;
    vxpatch::ByteSink combined;
    // A failure to store, combine or parse is reported as StatusStreamError. Only
    // ReadStoredProgram's own status is passed through unchanged.
    if (vxpatch::StoreEncodedProgram(program, &set) != vxpatch::StatusOk || !set.Combine(&combined))
        return vxpatch::StatusStreamError;
    vxpatch::ByteSourceSet sources;
    if (!sources.Parse(combined.Data(), combined.Size()))
        return vxpatch::StatusStreamError;
    vxpatch::StoredProgram stored;
    const vxpatch::Status status = vxpatch::ReadStoredProgram(&sources, &stored);
    return status != vxpatch::StatusOk ? status : vxpatch::AssembleProgram(stored, vxpatch::kNewestFormat, out);
}

} // namespace vxtest
