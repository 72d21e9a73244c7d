/*
 * Implements the single patcher kind. The element's range is read from the transformation list and
 * checked against the old file, and no parameters are predicted or consumed. The old element is
 * disassembled and encoded into the transformed streams, and a corrected stored program is
 * assembled back into bytes. ReadParameters must run first, because the transformation reads the
 * range it stores.
 */
#include "vxpatch/ensemble/transformationpatcher.h"

#include "vxpatch/disassemblers/detection.h"
#include "vxpatch/program/assembleprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/program/encodeprogram.h"

#include <memory>

namespace vxpatch {

PatcherX86_32::PatcherX86_32(const uint8_t *base, size_t baseSize, PatchFormat format,
                             ExecutableType kind)
    : m_Base(base), m_BaseSize(baseSize), m_Format(format), m_Kind(kind)
{
}

Status PatcherX86_32::ReadParameters(ByteSource *transformationList)
{
    if (!transformationList->ReadVarint(&m_BaseOffset)
        || !transformationList->ReadVarint(&m_BaseLength))
        return StatusBadBase;
    // The length is checked against the room left after the offset instead of summing the two, so
    // the check cannot overflow; with size 100 and offset 90, any length up to 10 passes.
    if (m_BaseOffset > m_BaseSize || m_BaseLength > m_BaseSize - m_BaseOffset)
        return StatusBadBase;
    return StatusOk;
}

Status PatcherX86_32::PredictParameters(ByteSinkSet *predicted)
{
    return StatusOk;
}

Status PatcherX86_32::TransformElement(ByteSourceSet *parameters, ByteSinkSet *transformed)
{
    if (!parameters->AllConsumed())
        return StatusGeneralError;
    std::unique_ptr<ParsedProgram> program;
    const ExecutableType reader = m_Format == PatchFormat::One ? EXE_UNKNOWN : m_Kind;
    Status status = DisassembleTrimmedElement(m_Base + m_BaseOffset, m_BaseLength, m_Format,
                                              reader, &program);
    if (status != StatusOk)
        return status;
    return EncodeAndStoreProgram(std::move(program), transformed);
}

Status PatcherX86_32::ReformElement(ByteSourceSet *transformed, ByteSink *out)
{
    StoredProgram program;
    const Status status = ReadStoredProgram(transformed, &program);
    if (status != StatusOk)
        return status;
    return AssembleProgram(program, m_Format, out);
}

} // namespace vxpatch
