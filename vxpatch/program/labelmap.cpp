#include "vxpatch/program/labelmap.h"

#include "vxpatch/streams/blockmemory.h"

#include <algorithm>
#include <new>

namespace vxpatch {

namespace {

constexpr size_t kBlockShift = 15;
constexpr size_t kBlockSize = size_t{1} << kBlockShift;
constexpr size_t kBlockBytes = kBlockSize * sizeof(Label);
static_assert(kBlockBytes >= kMappedBlockSize, "label blocks are mapped on their own");
constexpr size_t kFirstTableSize = 64;
// Label numbers are stored in 32 bits, plus one for the empty slot.
constexpr size_t kMostLabels = UINT32_MAX - 1;

// Addresses cluster and share low bits (aligned targets), so they are mixed before masking.
size_t SlotOf(uint32_t rva, size_t tableSize)
{
    uint32_t h = rva;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h & (tableSize - 1);
}

} // namespace

LabelMap::~LabelMap()
{
    FreeLabels();
}

Label *LabelMap::LabelNumbered(uint32_t number) const
{
    return &m_Blocks[number >> kBlockShift][number & (kBlockSize - 1)];
}

Label *LabelMap::Find(uint32_t rva) const
{
    if (!m_Hashed)
        return FindInOrder(rva);
    const size_t size = m_Table.Size();
    if (size == 0)
        return nullptr;
    for (size_t i = SlotOf(rva, size);; i = (i + 1) & (size - 1)) {
        const Slot &slot = m_Table[i];
        if (slot.label == kEmpty)
            return nullptr;
        if (slot.rva == rva && slot.label != kRemoved)
            return LabelNumbered(slot.label - 1);
    }
}

Label *LabelMap::FindInOrder(uint32_t rva) const
{
    Label *const *first = begin();
    Label *const *found = std::lower_bound(
        first, end(), rva, [](const Label *label, uint32_t value) { return label->rva < value; });
    return found != end() && (*found)->rva == rva ? *found : nullptr;
}

bool LabelMap::FillInOrder(const uint32_t *rvas, size_t count)
{
    if (m_LabelsMade != 0 || count > kMostLabels || !m_Labels.Reserve(count))
        return false;
    for (size_t i = 0; i < count; ++i) {
        Label *label = i == 0 || rvas[i] > rvas[i - 1] ? NewLabel(rvas[i]) : nullptr;
        if (!label) {
            FreeLabels();
            return false;
        }
        m_Labels.Push(label);
    }
    m_Table.Clear();
    m_SlotsTaken = 0;
    m_Hashed = false;
    m_Sorted = true;
    return true;
}

void LabelMap::FreeLabels()
{
    for (Label *block : m_Blocks)
        FreeBlock(block, kBlockBytes);
    m_Blocks.Clear();
    m_Labels.Clear();
    m_LabelsMade = 0;
}

void LabelMap::Clear()
{
    FreeLabels();
    m_Table.Clear();
    m_SlotsTaken = 0;
    m_Hashed = true;
    m_Sorted = true;
}

// Puts every label of the map into a table sized as if they had been added one by one.
// Filled in order, the labels were made in address order, so the ones still in the map are
// found by walking both lists side by side.
bool LabelMap::HashAll()
{
    size_t size = kFirstTableSize;
    while (size < m_Labels.Size() * 2 + 2)
        size *= 2;
    GrowableArray<Slot> table;
    if (!table.GrowTo(size, Slot{0, kEmpty}))
        return false;
    std::swap(table, m_Table);
    m_SlotsTaken = 0;
    Label *const *inMap = begin();
    for (uint32_t number = 0; number < m_LabelsMade && inMap != end(); ++number) {
        if (LabelNumbered(number) != *inMap)
            continue;
        Insert((*inMap)->rva, number);
        ++inMap;
    }
    m_Hashed = true;
    return true;
}

Label *LabelMap::FindOrAdd(uint32_t rva)
{
    if (!m_Hashed && !HashAll())
        return nullptr;
    if (Label *label = Find(rva))
        return label;
    // Keep the table at most half full so probes stay short; a resize that finds it full
    // of removal marks keeps the size and only drops them.
    const size_t size = m_Table.Size();
    if ((m_SlotsTaken + 1) * 2 > size) {
        const bool grow = (m_Labels.Size() + 1) * 4 > size;
        if (!ResizeTable(size == 0 ? kFirstTableSize : grow ? size * 2 : size))
            return nullptr;
    }
    if (m_LabelsMade >= kMostLabels || !m_Labels.Reserve(m_Labels.Size() + 1))
        return nullptr;
    Label *label = NewLabel(rva);
    if (!label)
        return nullptr;
    m_Labels.Push(label);
    Insert(rva, static_cast<uint32_t>(m_LabelsMade - 1));
    m_Sorted = false;
    return label;
}

Label *const *LabelMap::begin() const
{
    if (!m_Sorted) {
        std::sort(m_Labels.begin(), m_Labels.end(),
                  [](const Label *a, const Label *b) { return a->rva < b->rva; });
        m_Sorted = true;
    }
    return m_Labels.begin();
}

Label *LabelMap::NewLabel(uint32_t rva)
{
    if ((m_LabelsMade & (kBlockSize - 1)) == 0) {
        if (!m_Blocks.Reserve(m_Blocks.Size() + 1))
            return nullptr;
        auto *block = static_cast<Label *>(ResizeBlock(nullptr, 0, 0, kBlockBytes));
        if (!block)
            return nullptr;
        m_Blocks.Push(block);
    }
    // Only the labels made are ever read: a block's pages are touched as it fills.
    Label *label = new (LabelNumbered(static_cast<uint32_t>(m_LabelsMade++))) Label;
    label->rva = rva;
    return label;
}

// Moves the labels into an empty table of `size` slots, leaving the removal marks behind;
// on failure the table stays as it was.
bool LabelMap::ResizeTable(size_t size)
{
    GrowableArray<Slot> table;
    if (!table.GrowTo(size, Slot{0, kEmpty}))
        return false;
    std::swap(table, m_Table);
    m_SlotsTaken = 0;
    for (const Slot &slot : table) {
        if (slot.label != kEmpty && slot.label != kRemoved)
            Insert(slot.rva, slot.label - 1);
    }
    return true;
}

void LabelMap::Insert(uint32_t rva, uint32_t number)
{
    const size_t size = m_Table.Size();
    size_t i = SlotOf(rva, size);
    while (m_Table[i].label != kEmpty)
        i = (i + 1) & (size - 1);
    m_Table[i] = Slot{rva, number + 1};
    ++m_SlotsTaken;
}

} // namespace vxpatch
