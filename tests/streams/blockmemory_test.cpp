/*
 * Tests two allocation interfaces for blocks that may live on the heap or in a mapping of their
 * own. ResizeBlock both allocates, when given a null block of size zero, and resizes while keeping
 * a prefix of used bytes. FreeBlock must then be given the block's current size. AllocateSized and
 * FreeSized form a second pair whose free needs only the pointer. SIZE_MAX stands for a request
 * that must be refused.
 */
#include "vxpatch/streams/blockmemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using vxpatch::kMappedBlockSize;

namespace {

// A block keeps its first `used` bytes through every change between the heap and a mapping
// of its own, growing and shrinking.
TEST(BlockMemoryTest, ResizingKeepsTheUsedBytesAcrossHeapAndMappings)
{
    // Each case gives an allocation size, how many leading bytes get filled, and the size to
    // resize to; the names say whether each size is on the heap or mapped.
    const struct {
        const char *name;
        size_t size, used, newSize;
    } cases[] = {
        {"heap grows on the heap", 100, 100, 4000},
        {"heap moves to a mapping", 4000, 3000, kMappedBlockSize},
        {"mapping grows", kMappedBlockSize, kMappedBlockSize, 8 * kMappedBlockSize + 5},
        {"mapping shrinks", 8 * kMappedBlockSize, 3 * kMappedBlockSize, 2 * kMappedBlockSize},
        {"mapping moves to the heap", 2 * kMappedBlockSize, kMappedBlockSize, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A null block with old and used sizes of zero turns ResizeBlock into a plain allocation.
        auto *block = static_cast<uint8_t *>(vxpatch::ResizeBlock(nullptr, 0, 0, c.size));
        ASSERT_NE(block, nullptr);
        // The value i * 7 + 1 wraps at 256 and changes with the index (index 1 holds 8, index 2
        // holds 15), so a byte that lands at the wrong offset usually shows up as a mismatch.
        for (size_t i = 0; i < c.used; ++i)
            block[i] = static_cast<uint8_t>(i * 7 + 1);
        auto *resized =
            static_cast<uint8_t *>(vxpatch::ResizeBlock(block, c.size, c.used, c.newSize));
        ASSERT_NE(resized, nullptr);
        // Only min(used, newSize) bytes must survive; in "mapping shrinks", 3 blocks are used and
        // 2 remain, so 2 blocks of bytes are compared.
        const size_t kept = c.used < c.newSize ? c.used : c.newSize;
        // Mismatches are counted so that each case makes one assertion rather than one per byte.
        size_t differing = 0;
        for (size_t i = 0; i < kept; ++i)
            differing += resized[i] != static_cast<uint8_t>(i * 7 + 1);
        EXPECT_EQ(differing, 0u);
        // The whole new size is writable.
        std::memset(resized, 0xAB, c.newSize);
        // FreeBlock takes the size the block has now, not the size it was first allocated with.
        vxpatch::FreeBlock(resized, c.newSize);
    }
}

TEST(BlockMemoryTest, RefusedSizesLeaveTheBlockIntact)
{
    auto *block = static_cast<uint8_t *>(vxpatch::ResizeBlock(nullptr, 0, 0, kMappedBlockSize));
    ASSERT_NE(block, nullptr);
    block[0] = 42;
    // The refused resize returns nullptr and leaves the old block with the caller, unchanged, so
    // it is still freed with its old size.
    EXPECT_EQ(vxpatch::ResizeBlock(block, kMappedBlockSize, 1, SIZE_MAX), nullptr);
    EXPECT_EQ(block[0], 42);
    vxpatch::FreeBlock(block, kMappedBlockSize);

    EXPECT_EQ(vxpatch::AllocateSized(SIZE_MAX), nullptr);
}

TEST(BlockMemoryTest, SizedBlocksFreeWithoutTheirSize)
{
    for (size_t size : {size_t{1}, size_t{1000}, kMappedBlockSize, 3 * kMappedBlockSize}) {
        SCOPED_TRACE(size);
        auto *block = static_cast<uint8_t *>(vxpatch::AllocateSized(size));
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5C, size);
        vxpatch::FreeSized(block);
    }
    vxpatch::FreeSized(nullptr);
}

} // namespace
