// The list of tables one kind of recomputed side data carries: read and written as an
// unsigned varint count and then each table, and checked the same way for every kind, since
// the applier writes the tables in place one after another. No table may overwrite another or
// the bytes any table is derived from (the result would then depend on their order), and all
// must lie inside the file before a byte is written. A kind gives only what is its own, as a
// type with
//     using Table = ...;                                   a plain struct
//     static constexpr uint32_t kMaxTables;                bounds the pairwise check
//     static bool ReadTable(ByteSource *, Table *);        false for a table it cannot use
//     static bool WriteTable(const Table &, ByteSink *);   false for one ReadTable refuses
//     static FileSpan Written(const Table &);              the bytes the applier writes
//     static FileSpan Derived(const Table &);              the bytes those are made from
// Engine code: a patch's claims are untrusted, so the count is bounded before anything grows,
// and running out of memory is a status like any other failure.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/sidedata/filespan.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

template <class Kind>
using TableList = GrowableArray<typename Kind::Table>;

// Appends the tables; StatusBadHeader for a count or a table that cannot be read,
// StatusGeneralError when memory runs out.
template <class Kind>
Status ReadTableList(ByteSource *source, TableList<Kind> *tables)
{
    uint32_t count = 0;
    if (!source->ReadVarint(&count) || count > Kind::kMaxTables)
        return StatusBadHeader;
    for (uint32_t i = 0; i < count; ++i) {
        typename Kind::Table table{};
        if (!Kind::ReadTable(source, &table))
            return StatusBadHeader;
        if (!tables->Push(table))
            return StatusGeneralError;
    }
    return StatusOk;
}

// False when there are more tables than ReadTableList accepts, or one it would refuse.
template <class Kind>
bool WriteTableList(const TableList<Kind> &tables, ByteSink *sink)
{
    bool written = tables.Size() <= Kind::kMaxTables && sink->WriteSizeVarint(tables.Size());
    for (const typename Kind::Table &table : tables)
        written = written && Kind::WriteTable(table, sink);
    return written;
}

template <class Kind>
bool TablesApart(const TableList<Kind> &tables)
{
    for (const typename Kind::Table &table : tables) {
        for (const typename Kind::Table &other : tables) {
            if (Overlap(Kind::Written(table), Kind::Derived(other))
                || (&table != &other && Overlap(Kind::Written(table), Kind::Written(other))))
                return false;
        }
    }
    return true;
}

template <class Kind>
bool TablesInside(const TableList<Kind> &tables, size_t size)
{
    for (const typename Kind::Table &table : tables) {
        if (!InsideFile(Kind::Written(table), size) || !InsideFile(Kind::Derived(table), size))
            return false;
    }
    return true;
}

} // namespace vxpatch
