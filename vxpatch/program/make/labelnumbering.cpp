/*
 * Numbers a label map by use in up to three tiers, with each tier kept in ascending address order.
 */
#include "vxpatch/program/make/labelnumbering.h"

#include <algorithm>

namespace vxpatch {

namespace {

bool MoreUsed(const Label *a, const Label *b)
{
    return a->count != b->count ? a->count > b->count : a->rva < b->rva;
}

bool LowerAddress(const Label *a, const Label *b)
{
    return a->rva < b->rva;
}

} // namespace

bool NumberLabelsByUse(LabelMap *labels)
{
    GrowableArray<Label *> order;
    // If allocation fails, every label is left at -1 rather than with a partial numbering.
    if (!order.Append(labels->begin(), labels->Size())) {
        for (Label *label : *labels)
            label->index = -1;
        return false;
    }
    Label **const first = order.begin();
    Label **const last = order.end();
    std::sort(first, last, MoreUsed);
    // Example: with 200 labels, the first tier holds the 128 most used, the second holds the other
    // 72, and the last is empty. Ties in count go to the lower address.
    Label **const tier1 = first + std::min(order.Size(), kOneByteIndexes);
    Label **const tier2 = first + std::min(order.Size(), kTwoByteIndexes);
    std::sort(first, tier1, LowerAddress);
    std::sort(tier1, tier2, LowerAddress);
    std::sort(tier2, last, LowerAddress);
    int32_t next = 0;
    for (Label *label : order)
        label->index = next++;
    return true;
}

} // namespace vxpatch
