/*
 * Scans a file for executable images and pairs those of a new file with old ones. FindElements
 * walks the bytes and tries detection only where a known magic starts; on success it skips past
 * the whole image. PairElements then looks up, for each new element, an old one of its kind: by
 * rank when the counts of that kind agree, otherwise by nearest length.
 */
#include "vxpatch/ensemble/make/ensembleelements.h"

#include "vxpatch/disassemblers/detection.h"

#include <cstring>

namespace vxpatch {

namespace {

// First bytes of every image kind detection knows: PE ("MZ"), ELF, and thin Mach-O in
// either word size. Universal files need no entry: their slices start with these.
bool MayStartImage(const uint8_t *p, size_t left)
{
    // A PE needs only two bytes of magic, so it is tested before the four-byte check turns away
    // short tails.
    if (left >= 2 && p[0] == 'M' && p[1] == 'Z')
        return true;
    if (left < 4)
        return false;
    static const uint8_t kElf[4] = {0x7F, 'E', 'L', 'F'};
    static const uint8_t kMacho32[4] = {0xCE, 0xFA, 0xED, 0xFE};
    static const uint8_t kMacho64[4] = {0xCF, 0xFA, 0xED, 0xFE};
    return std::memcmp(p, kElf, 4) == 0 || std::memcmp(p, kMacho32, 4) == 0
           || std::memcmp(p, kMacho64, 4) == 0;
}

// Elements of `kind` among the first `end` of `elements`.
size_t CountOfKind(const GrowableArray<Element> &elements, ExecutableType kind,
                   size_t end = SIZE_MAX)
{
    size_t count = 0;
    for (size_t i = 0; i < elements.Size() && i < end; ++i)
        count += elements[i].kind == kind;
    return count;
}

// The old element of `kind` with rank `rank` among those of its kind.
const Element *NthOfKind(const GrowableArray<Element> &elements, ExecutableType kind,
                         size_t rank)
{
    for (const Element &element : elements) {
        // The post-decrement counts rank down across matching elements only, so rank 1 returns the
        // second element of the kind.
        if (element.kind == kind && rank-- == 0)
            return &element;
    }
    return nullptr;
}

const Element *ClosestInLength(const GrowableArray<Element> &elements, const Element &target)
{
    const Element *best = nullptr;
    size_t bestDistance = SIZE_MAX;
    for (const Element &element : elements) {
        if (element.kind != target.kind)
            continue;
        const size_t distance = element.length > target.length ? element.length - target.length
                                                                : target.length - element.length;
        // Strict less-than keeps the earliest of equally close elements.
        if (distance < bestDistance) {
            best = &element;
            bestDistance = distance;
        }
    }
    return best;
}

} // namespace

bool FindElements(const uint8_t *data, size_t size, PatchFormat format,
                  GrowableArray<Element> *elements)
{
    size_t offset = 0;
    while (offset < size) {
        ExecutableType kind = EXE_UNKNOWN;
        size_t length = 0;
        if (MayStartImage(data + offset, size - offset)
            && IdentifyExecutable(data + offset, size - offset, format, &kind, &length) == StatusOk
            && length > 0) {
            if (!elements->Push(Element{kind, offset, length}))
                return false;
            // Skipping the whole image keeps elements from overlapping, even where another magic
            // lies inside it.
            offset += length;
            continue;
        }
        ++offset;
    }
    return true;
}

bool PairElements(const GrowableArray<Element> &oldElements,
                  const GrowableArray<Element> &newElements, GrowableArray<ElementPair> *pairs)
{
    for (size_t i = 0; i < newElements.Size(); ++i) {
        const Element &newElement = newElements[i];
        // Rank counts the same-kind new elements before this one: with new kinds PE, ELF, PE, the
        // second PE has rank 1.
        const size_t rank = CountOfKind(newElements, newElement.kind, i);
        const Element *oldElement =
            CountOfKind(oldElements, newElement.kind) == CountOfKind(newElements, newElement.kind)
                ? NthOfKind(oldElements, newElement.kind, rank)
                : ClosestInLength(oldElements, newElement);
        if (oldElement && !pairs->Push(ElementPair{*oldElement, newElement}))
            return false;
    }
    return true;
}

} // namespace vxpatch
