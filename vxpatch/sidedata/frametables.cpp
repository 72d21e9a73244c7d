/*
 * Describes frame search tables to the generic recomputed-table list. Each table's record is read
 * and written as varints in a fixed field order. Its written span is its pairs and its derived
 * span is its frame section. Recompute rebuilds the pairs from the frame section of the file being
 * produced.
 */
#include "vxpatch/sidedata/frametables.h"

namespace vxpatch {

// This explicit instantiation matches the extern template declaration in the header, so other
// files link against this single instance.
template class RecomputedTables<FrameTableKind>;

namespace {

// Each pair is two little-endian 32-bit offsets: the start address first, then the entry.
constexpr size_t kPairSize = 8;

bool Readable(const FrameSearchTable &table)
{
    // Both reading and writing apply this check, so a record is only stored if a reader would
    // accept it.
    return (table.pointerSize == 4 || table.pointerSize == 8) && table.count != 0
           && table.frameLength != 0;
}

void PutLE32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

uint64_t FrameSearchTableBytes(const FrameSearchTable &table)
{
    // Widening before the multiply keeps it from wrapping. For example, count 0x20000000 gives
    // 0x100000000 bytes, not 0.
    return uint64_t(table.count) * kPairSize;
}

bool DeriveFrameSearchEntries(const uint8_t *data, const FrameSearchTable &table,
                              GrowableArray<FrameSearchEntry> *entries)
{
    const FrameSection section{data + table.frames, table.frameLength, table.frameAddress,
                               table.pointerSize, table.base};
    // One more than the table holds is enough to tell that the section does not fit it.
    return FindFrameSearchEntries(section, size_t(table.count) + 1, entries)
           && entries->Size() == table.count;
}

bool FrameTableKind::ReadTable(ByteSource *source, FrameSearchTable *table)
{
    // The fields are read in layout order, and pointerSize is read as a single raw byte after the
    // varints.
    return source->ReadVarint(&table->pairs) && source->ReadVarint(&table->count)
           && source->ReadVarint(&table->base) && source->ReadVarint(&table->frames)
           && source->ReadVarint(&table->frameLength) && source->ReadVarint(&table->frameAddress)
           && source->ReadBytes(&table->pointerSize, 1) && Readable(*table);
}

bool FrameTableKind::WriteTable(const FrameSearchTable &table, ByteSink *sink)
{
    return Readable(table) && sink->WriteVarint(table.pairs) && sink->WriteVarint(table.count)
           && sink->WriteVarint(table.base) && sink->WriteVarint(table.frames)
           && sink->WriteVarint(table.frameLength) && sink->WriteVarint(table.frameAddress)
           && sink->WriteBytes(&table.pointerSize, 1);
}

FileSpan FrameTableKind::Written(const FrameSearchTable &table)
{
    return {table.pairs, FrameSearchTableBytes(table)};
}

FileSpan FrameTableKind::Derived(const FrameSearchTable &table)
{
    return {table.frames, table.frameLength};
}

Status FrameTableKind::Recompute(const FrameSearchTable &table, uint8_t *data)
{
    GrowableArray<FrameSearchEntry> entries;
    // A malformed section, or one yielding a different number of pairs than the table holds, is
    // reported as StatusBadCrc.
    if (!DeriveFrameSearchEntries(data, table, &entries))
        return StatusBadCrc;
    // Exactly table.count pairs are written, in the sorted order FindFrameSearchEntries produced,
    // filling the Written span from pairs.
    uint8_t *pair = data + table.pairs;
    for (const FrameSearchEntry &entry : entries) {
        PutLE32(pair, entry.start);
        PutLE32(pair + 4, entry.entry);
        pair += kPairSize;
    }
    return StatusOk;
}

} // namespace vxpatch
