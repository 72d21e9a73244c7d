/*
 * Switches elements between the two readings of one format: the mapping gives each kind its
 * alternative, and the kinds of pairs and records are rewritten in place.
 */
#include "vxpatch/ensemble/make/elementreadings.h"

namespace vxpatch {

namespace {

void ReadSecondWay(Element *element)
{
    const ExecutableType second = SecondReading(element->kind);
    if (second != EXE_UNKNOWN)
        element->kind = second;
}

} // namespace

ExecutableType SecondReading(ExecutableType kind)
{
    // Only the pointer-slot x86-64 ELF kind has a second reading, and the mapping runs one way, so
    // rewriting twice changes nothing more.
    return kind == EXE_ELF_64_X64_PTR ? EXE_ELF_64_X64_RIP : EXE_UNKNOWN;
}

bool HasSecondReading(const GrowableArray<ElementPair> &pairs)
{
    for (const ElementPair &pair : pairs) {
        // Testing the new element suffices because PairElements pairs only elements of one kind.
        if (SecondReading(pair.newElement.kind) != EXE_UNKNOWN)
            return true;
    }
    return false;
}

void UseSecondReading(GrowableArray<ElementPair> *pairs, GrowableArray<ElementRecord> *records)
{
    for (ElementPair &pair : *pairs) {
        ReadSecondWay(&pair.oldElement);
        ReadSecondWay(&pair.newElement);
    }
    for (ElementRecord &record : *records) {
        ReadSecondWay(&record.oldElement);
        ReadSecondWay(&record.newElement);
    }
}

} // namespace vxpatch
