/*
 * Allocates the bit words and per-word rank prefix, and fills the prefix once bits are set.
 */
#include "vxpatch/program/rankedbits.h"

namespace vxpatch {

bool RankedBits::Init(size_t size)
{
    m_Words.Clear();
    m_Ranks.Clear();
    m_Size = 0;
    m_Members = 0;
    // One word more than size / 64, so size 64 gets two words and Rank(size) stays in bounds.
    const size_t words = size / 64 + 1;
    if (!m_Words.GrowTo(words, 0) || !m_Ranks.GrowTo(words, 0))
        return false;
    m_Size = size;
    return true;
}

void RankedBits::Count()
{
    size_t members = 0;
    for (size_t w = 0; w < m_Words.Size(); ++w) {
        m_Ranks[w] = static_cast<uint32_t>(members);
        members += static_cast<size_t>(__builtin_popcountll(m_Words[w]));
    }
    m_Members = members;
}

} // namespace vxpatch
