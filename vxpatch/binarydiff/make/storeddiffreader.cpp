/*
 * Parses a stored diff's header (a method byte, then the new size and the three stream lengths as
 * varints) and cuts the rest into control, difference and extra substreams. Next reads triples
 * from the control stream, while TakeDiff and TakeExtra hand out bytes of the other two; Open must
 * succeed first.
 */
#include "vxpatch/binarydiff/make/storeddiffreader.h"

#include "vxpatch/binarydiff/binarydiff.h"

namespace vxpatch {

bool StoredDiffReader::Open(const uint8_t *data, size_t length)
{
    m_Whole.Init(data, length);
    uint8_t method = 0;
    uint32_t newSize = 0, control = 0, diff = 0, extra = 0;
    if (!m_Whole.ReadBytes(&method, 1) || method != BinaryDiffStored
        || !m_Whole.ReadVarint(&newSize) || !m_Whole.ReadVarint(&control)
        || !m_Whole.ReadVarint(&diff) || !m_Whole.ReadVarint(&extra))
        return false;
    // Varints vary in size, so the header length is simply whatever the five reads consumed.
    m_HeaderLength = length - m_Whole.Remaining();
    m_NewSize = newSize;
    m_ControlLength = control;
    m_DiffLength = diff;
    m_ExtraLength = extra;
    return m_Whole.TakeSubstream(control, &m_Control) && m_Whole.TakeSubstream(diff, &m_Diff)
           && m_Whole.TakeSubstream(extra, &m_Extra);
}

bool StoredDiffReader::Next(DiffTriple *triple)
{
    // Seek may be negative; only the diff and extra counts must not be.
    return m_Control.ReadSignedVarint(&triple->diff) && m_Control.ReadSignedVarint(&triple->extra)
           && m_Control.ReadSignedVarint(&triple->seek) && triple->diff >= 0 && triple->extra >= 0;
}

const uint8_t *StoredDiffReader::Take(ByteSource *source, size_t count)
{
    const uint8_t *at = source->Position();
    return source->Skip(count) ? at : nullptr;
}

} // namespace vxpatch
