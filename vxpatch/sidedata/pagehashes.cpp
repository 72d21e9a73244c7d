/*
 * Reads, writes and recomputes page hash tables. The slot count is derived from the code limit and
 * the page size, and each slot's digest is computed over one page of the new file.
 */
#include "vxpatch/sidedata/pagehashes.h"

namespace vxpatch {

// The template is instantiated here once; the header's extern template keeps other files from
// instantiating it.
template class RecomputedTables<PageHashKind>;

namespace {

// Real signatures hash pages of 4 or 16 KiB; the bounds keep a damaged table from asking
// for billions of digests of single bytes or from shifting beyond 32 bits.
constexpr uint8_t kMinPageShift = 9;
constexpr uint8_t kMaxPageShift = 20;

bool Readable(const PageHashTable &table)
{
    // ReadTable and WriteTable both apply this check, so neither produces a table the other would
    // reject.
    return table.pageShift >= kMinPageShift && table.pageShift <= kMaxPageShift
           && table.codeLimit != 0;
}

} // namespace

uint64_t PageHashSlotCount(const PageHashTable &table)
{
    const uint64_t page = uint64_t(1) << table.pageShift;
    // Rounds up so a final partial page gets its own slot. A limit of 10000 with shift 12 gives
    // (10000 + 4095) / 4096 = 3 slots.
    return (uint64_t(table.codeLimit) + page - 1) / page;
}

uint64_t PageHashSlotBytes(const PageHashTable &table)
{
    return PageHashSlotCount(table) * PageDigestSize(table.digest);
}

void ComputePageHash(const PageHashTable &table, const uint8_t *data, uint64_t index,
                     uint8_t *out)
{
    const uint64_t page = uint64_t(1) << table.pageShift;
    const uint64_t offset = index * page;
    // Only the last page can be shorter: slot 2 of that table starts at 8192 and hashes 1808
    // bytes.
    const uint64_t length = table.codeLimit - offset < page ? table.codeLimit - offset : page;
    ComputePageDigest(table.digest, data + table.codeStart + offset, length, out);
}

bool PageHashKind::ReadTable(ByteSource *source, PageHashTable *table)
{
    uint8_t type = 0;
    // Fields are read in the order WriteTable writes them. An unknown digest type or an
    // out-of-range shift fails the read.
    return source->ReadVarint(&table->slots) && source->ReadVarint(&table->codeStart)
           && source->ReadVarint(&table->codeLimit) && source->ReadBytes(&table->pageShift, 1)
           && source->ReadBytes(&type, 1) && PageDigestOfType(type, &table->digest)
           && Readable(*table);
}

bool PageHashKind::WriteTable(const PageHashTable &table, ByteSink *sink)
{
    const uint8_t fields[2] = {table.pageShift, static_cast<uint8_t>(table.digest)};
    return Readable(table) && sink->WriteVarint(table.slots) && sink->WriteVarint(table.codeStart)
           && sink->WriteVarint(table.codeLimit) && sink->WriteBytes(fields, 2);
}

FileSpan PageHashKind::Written(const PageHashTable &table)
{
    return {table.slots, PageHashSlotBytes(table)};
}

FileSpan PageHashKind::Derived(const PageHashTable &table)
{
    return {table.codeStart, table.codeLimit};
}

Status PageHashKind::Recompute(const PageHashTable &table, uint8_t *data)
{
    const size_t digestSize = PageDigestSize(table.digest);
    const uint64_t slots = PageHashSlotCount(table);
    // Slots follow each other at the digest size, so slot i starts at table.slots plus i times
    // that size. Bounds rest on the caller's TablesInside check, and this never fails.
    for (uint64_t i = 0; i < slots; ++i)
        ComputePageHash(table, data, i, data + table.slots + i * digestSize);
    return StatusOk;
}

} // namespace vxpatch
