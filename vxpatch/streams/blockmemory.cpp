/*
 * Gets large blocks from anonymous mappings and small ones from the C heap, choosing by size on
 * every call. A block's owner must therefore pass the size it was last given, so that the same
 * choice is made when the block is resized or freed.
 */
#include "vxpatch/streams/blockmemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// The thread sanitizer does not follow a range that mremap moves: memory another thread once
// used at the new address shows as a race. Its builds copy between mappings instead.
#if defined(__SANITIZE_THREAD__)
#define VX_REMAP_IN_PLACE 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VX_REMAP_IN_PLACE 0
#endif
#endif
#if !defined(VX_REMAP_IN_PLACE) && defined(__linux__)
#define VX_REMAP_IN_PLACE 1
#endif

namespace vxpatch {

namespace {

bool isMapped(size_t size)
{
    return size >= kMappedBlockSize;
}

size_t pagesFor(size_t size)
{
    // Rounded up to whole pages: with 4096-byte pages, 300000 bytes take 74 pages, which is 303104
    // bytes.
    static const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

void *mapBlock(size_t size)
{
    // Sizes above half the address space are refused so that the rounding cannot wrap.
    if (size > SIZE_MAX / 2)
        return nullptr;
    void *block = ::mmap(nullptr, pagesFor(size), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void *remapBlock(void *block, size_t size, size_t used, size_t newSize)
{
#if VX_REMAP_IN_PLACE
    if (newSize > SIZE_MAX / 2)
        return nullptr;
    // mremap keeps the pages' contents, so `used` plays no part here.
    void *moved = ::mremap(block, pagesFor(size), pagesFor(newSize), MREMAP_MAYMOVE);
    return moved == MAP_FAILED ? nullptr : moved;
#else
    void *moved = mapBlock(newSize);
    if (moved != nullptr) {
        std::memcpy(moved, block, std::min(used, newSize));
        ::munmap(block, pagesFor(size));
    }
    return moved;
#endif
}

// Between the heap and a mapping the kept bytes are copied.
void *moveBlock(void *block, size_t size, size_t used, size_t newSize)
{
    void *moved = isMapped(newSize) ? mapBlock(newSize) : std::malloc(newSize);
    if (moved == nullptr)
        return nullptr;
    if (block != nullptr)
        std::memcpy(moved, block, std::min(used, newSize));
    FreeBlock(block, size);
    return moved;
}

// Aligned like any malloc result, so the bytes after the header keep that alignment.
struct alignas(std::max_align_t) SizeHeader {
    size_t size;
};

} // namespace

void *ResizeBlock(void *block, size_t size, size_t used, size_t newSize)
{
    if (block == nullptr)
        size = used = 0;
    // A request for zero bytes takes one, so realloc never frees the block and null means only
    // failure.
    if (newSize == 0)
        newSize = 1;
    // Heap to heap goes through realloc and mapping to mapping through a remap; a move across the
    // threshold copies.
    if (!isMapped(newSize) && !isMapped(size))
        return std::realloc(block, newSize);
    if (block != nullptr && isMapped(newSize) && isMapped(size))
        return remapBlock(block, size, used, newSize);
    return moveBlock(block, size, used, newSize);
}

void FreeBlock(void *block, size_t size)
{
    if (block == nullptr)
        return;
    if (isMapped(size))
        ::munmap(block, pagesFor(size));
    else
        std::free(block);
}

void *AllocateSized(size_t size)
{
    if (size > SIZE_MAX / 2)
        return nullptr;
    const size_t total = size + sizeof(SizeHeader);
    auto *header = static_cast<SizeHeader *>(ResizeBlock(nullptr, 0, 0, total));
    if (header == nullptr)
        return nullptr;
    // The size stored includes the header, and it is the size FreeSized must pass on.
    header->size = total;
    return header + 1;
}

void FreeSized(void *block)
{
    if (block == nullptr)
        return;
    SizeHeader *header = static_cast<SizeHeader *>(block) - 1;
    FreeBlock(header, header->size);
}

} // namespace vxpatch
