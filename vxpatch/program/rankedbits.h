// A set of small numbers as bits, with the rank of each member (how many members lie below
// it) found in constant time. Readers use it to number the millions of branch targets an
// image holds by their address without sorting them, and to count which labels the walk
// reached: a bit and an eighth per number, where a sorted list would take eight bytes.
#pragma once

#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

class RankedBits {
public:
    // `size` numbers, 0 to size - 1, none in the set. False when memory runs out.
    bool Init(size_t size);
    size_t Size() const { return m_Size; }

    void Set(size_t number) { m_Words[number / 64] |= uint64_t{1} << (number % 64); }
    bool Has(size_t number) const { return (m_Words[number / 64] >> (number % 64)) & 1; }

    // Counts the members; Rank and Count are valid from here until the next Set.
    void Count();
    size_t Members() const { return m_Members; }
    // Members below `number`.
    uint32_t Rank(size_t number) const
    {
        const uint64_t below = m_Words[number / 64] & ((uint64_t{1} << (number % 64)) - 1);
        return m_Ranks[number / 64] + static_cast<uint32_t>(__builtin_popcountll(below));
    }

    // Calls `f(number)` for every member, in ascending order.
    template <typename F>
    void ForEach(F f) const
    {
        for (size_t w = 0; w < m_Words.Size(); ++w) {
            for (uint64_t bits = m_Words[w]; bits != 0; bits &= bits - 1)
                f(w * 64 + static_cast<size_t>(__builtin_ctzll(bits)));
        }
    }

private:
    size_t m_Size = 0;
    size_t m_Members = 0;
    GrowableArray<uint64_t> m_Words;
    GrowableArray<uint32_t> m_Ranks; // members in the words before each word
};

} // namespace vxpatch
