#include "vxpatch/sidedata/pagehashes.h"

#include <cstring>

namespace vxpatch {

namespace {

// Real signatures hash pages of 4 or 16 KiB; the bounds keep a damaged table from asking
// for billions of digests of single bytes or from shifting beyond 32 bits.
constexpr uint8_t kMinPageShift = 9;
constexpr uint8_t kMaxPageShift = 20;

bool Overlap(uint64_t start1, uint64_t length1, uint64_t start2, uint64_t length2)
{
    return start1 < start2 + length2 && start2 < start1 + length1;
}

// A universal file holds a few slices and a signature a few directories; the bound keeps the
// check that tables stay apart, which compares every pair, cheap whatever a patch claims.
constexpr uint32_t kMaxTables = 64;

bool Readable(const PageHashTable &table)
{
    return table.pageShift >= kMinPageShift && table.pageShift <= kMaxPageShift
           && table.codeLimit != 0;
}

bool ReadTable(ByteSource *source, PageHashTable *table)
{
    uint8_t type = 0;
    return source->ReadVarint(&table->slots) && source->ReadVarint(&table->codeStart)
           && source->ReadVarint(&table->codeLimit) && source->ReadBytes(&table->pageShift, 1)
           && source->ReadBytes(&type, 1) && PageDigestOfType(type, &table->digest)
           && Readable(*table);
}

bool Inside(const PageHashTable &table, size_t size)
{
    return uint64_t(table.codeStart) + table.codeLimit <= size
           && uint64_t(table.slots) + PageHashSlotBytes(table) <= size;
}

} // namespace

uint64_t PageHashSlotCount(const PageHashTable &table)
{
    const uint64_t page = uint64_t(1) << table.pageShift;
    return (uint64_t(table.codeLimit) + page - 1) / page;
}

uint64_t PageHashSlotBytes(const PageHashTable &table)
{
    return PageHashSlotCount(table) * PageDigestSize(table.digest);
}

bool RecomputedHashes::TablesApart() const
{
    for (const PageHashTable &table : m_Tables) {
        for (const PageHashTable &other : m_Tables) {
            if (Overlap(table.slots, PageHashSlotBytes(table), other.codeStart, other.codeLimit))
                return false;
            if (&table != &other
                && Overlap(table.slots, PageHashSlotBytes(table), other.slots,
                           PageHashSlotBytes(other)))
                return false;
        }
    }
    return true;
}

Status RecomputedHashes::Read(ByteSource *source)
{
    m_Tables.Clear();
    const Status status = ReadZeroedRanges(source, &m_OldRanges);
    if (status != StatusOk)
        return status;
    uint32_t count = 0;
    if (!source->ReadVarint(&count) || count > kMaxTables)
        return StatusBadHeader;
    for (uint32_t i = 0; i < count; ++i) {
        PageHashTable table{};
        if (!ReadTable(source, &table))
            return StatusBadHeader;
        if (!m_Tables.Push(table))
            return StatusGeneralError;
    }
    return TablesApart() ? StatusOk : StatusBadHeader;
}

bool RecomputedHashes::Write(ByteSink *sink) const
{
    if (m_Tables.Size() > kMaxTables || !TablesApart() || !WriteZeroedRanges(m_OldRanges, sink))
        return false;
    bool written = sink->WriteSizeVarint(m_Tables.Size());
    for (const PageHashTable &table : m_Tables) {
        if (!Readable(table))
            return false;
        const uint8_t fields[2] = {table.pageShift, static_cast<uint8_t>(table.digest)};
        written = written && sink->WriteVarint(table.slots) && sink->WriteVarint(table.codeStart)
                  && sink->WriteVarint(table.codeLimit) && sink->WriteBytes(fields, 2);
    }
    return written;
}

Status RecomputedHashes::ZeroOld(uint8_t *data, size_t size) const
{
    return ZeroRanges(m_OldRanges, data, size);
}

Status RecomputedHashes::ZeroSlots(uint8_t *data, size_t size) const
{
    for (const PageHashTable &table : m_Tables) {
        if (!Inside(table, size))
            return StatusBadBase;
    }
    for (const PageHashTable &table : m_Tables)
        std::memset(data + table.slots, 0, PageHashSlotBytes(table));
    return StatusOk;
}

Status RecomputedHashes::Recompute(uint8_t *data, size_t size) const
{
    for (const PageHashTable &table : m_Tables) {
        if (!Inside(table, size))
            return StatusBadBase;
    }
    for (const PageHashTable &table : m_Tables) {
        const size_t page = size_t(1) << table.pageShift;
        const size_t digestSize = PageDigestSize(table.digest);
        uint8_t *slot = data + table.slots;
        for (size_t offset = 0; offset < table.codeLimit; offset += page, slot += digestSize) {
            const size_t length = table.codeLimit - offset < page ? table.codeLimit - offset : page;
            ComputePageDigest(table.digest, data + table.codeStart + offset, length, slot);
        }
    }
    return StatusOk;
}

} // namespace vxpatch
