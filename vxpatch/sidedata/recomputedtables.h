// Side data whose tables the applier writes whole from other bytes of the new file, after
// zeroing ranges of the old one: the page hashes of a code signature, the frame search tables
// of an ELF image. Both kinds lay out and check their tables alike and differ only in one
// table's fields and in how it is written anew, so this holds the common part once and a kind
// gives, besides what tablelist.h asks of it,
//     static Status Recompute(const Table &, uint8_t *data);
// which writes the table's bytes; it is called only for tables that lie inside the file and
// are apart, and reports a table the file cannot give as StatusBadCrc.
//
// Layout, after the header's form field: the zeroed old ranges (zeroedranges.h), then the
// tables (tablelist.h).
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/sidedata/tablelist.h"
#include "vxpatch/sidedata/zeroedranges.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vxpatch {

template <class Kind>
class RecomputedTables {
public:
    using Table = typename Kind::Table;

    ZeroedRanges &OldRanges() { return m_OldRanges; }
    TableList<Kind> &Tables() { return m_Tables; }
    const ZeroedRanges &OldRanges() const { return m_OldRanges; }
    const TableList<Kind> &Tables() const { return m_Tables; }
    bool Empty() const { return m_OldRanges.Empty() && m_Tables.Empty(); }

    // StatusBadHeader for a layout that cannot be read or tables that are not apart.
    Status Read(ByteSource *source)
    {
        m_Tables.Clear();
        Status status = ReadZeroedRanges(source, &m_OldRanges);
        if (status == StatusOk)
            status = ReadTableList<Kind>(source, &m_Tables);
        if (status == StatusOk && !TablesApart<Kind>(m_Tables))
            status = StatusBadHeader;
        return status;
    }

    // Old ranges must be in file order without overlap; false when they are not, or when the
    // tables are not as Read accepts them.
    bool Write(ByteSink *sink) const
    {
        return m_Tables.Size() <= Kind::kMaxTables && TablesApart<Kind>(m_Tables)
               && WriteZeroedRanges(m_OldRanges, sink) && WriteTableList<Kind>(m_Tables, sink);
    }

    // Zeroes the old ranges of the old file's copy in place; StatusBadBase when a range lies
    // outside it.
    Status ZeroOld(uint8_t *data, size_t size) const { return ZeroRanges(m_OldRanges, data, size); }

    // Zeroes the bytes of every table; StatusBadBase when a table lies outside `size` bytes.
    Status ZeroNew(uint8_t *data, size_t size) const
    {
        if (!TablesInside<Kind>(m_Tables, size))
            return StatusBadBase;
        for (const Table &table : m_Tables) {
            const FileSpan written = Kind::Written(table);
            std::memset(data + written.start, 0, written.length);
        }
        return StatusOk;
    }

    // Writes every table anew; StatusBadBase when a table lies outside `size` bytes,
    // StatusBadCrc when the file does not give one (it is not the one the patch was made for).
    Status Recompute(uint8_t *data, size_t size) const
    {
        if (!TablesInside<Kind>(m_Tables, size))
            return StatusBadBase;
        for (const Table &table : m_Tables) {
            const Status status = Kind::Recompute(table, data);
            if (status != StatusOk)
                return status;
        }
        return StatusOk;
    }

private:
    ZeroedRanges m_OldRanges;
    TableList<Kind> m_Tables;
};

} // namespace vxpatch
