/*
 * Emits an image as a program once a reader has described it through spans of code and data,
 * target ranges, 8-byte pointer slots and an optional relocation table. Write first sorts and
 * trims the spans, merges the target ranges, keeps the pointer slots that lie alone inside data
 * spans, and checks whether the table holds exactly the entries those pointers would produce. It
 * then emits the gaps between spans as raw bytes and each span after its origin. Code goes through
 * the subclass's EmitCode and data through EmitData, where kept slots become absolute references
 * and a matching table becomes one marker. m_NextPointer carries across spans, and Write fails
 * unless every kept pointer was consumed.
 */
#include "vxpatch/disassemblers/imagewriter.h"

#include "vxpatch/disassemblers/disassembler.h"
#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/program/labelindexes.h"
#include "vxpatch/program/relocationtables.h"

#include <algorithm>

namespace vxpatch {

namespace {

constexpr uint64_t kPointerSize = 8;
// Each relocation entry holds three 8-byte fields: offset, type and addend.
constexpr uint64_t kRelaEntrySize = 24;

} // namespace

bool ImageWriter::AddTargetRange(uint32_t rva, uint64_t size)
{
    // Empty ranges add nothing, and the end is 64-bit so that rva + size cannot wrap.
    return size == 0 || m_Targets.Push(Range{rva, uint64_t{rva} + size});
}

bool ImageWriter::AddSpan(const ImageSpan &span)
{
    return m_Spans.Push(span);
}

bool ImageWriter::AddPointer(uint64_t offset)
{
    return m_PointerOffsets.Push(offset);
}

void ImageWriter::SetRelocationTable(uint64_t offset, uint64_t size)
{
    m_TableOffset = offset;
    m_TableSize = size;
}

bool ImageWriter::PrepareSpans()
{
    // The stable sort keeps spans with equal offsets in the order they were added, so the first
    // one added wins.
    std::stable_sort(m_Spans.begin(), m_Spans.end(),
                     [](const ImageSpan &a, const ImageSpan &b) { return a.offset < b.offset; });
    size_t kept = 0;
    uint64_t end = 0;
    for (const ImageSpan &span : m_Spans) {
        // Spans that are empty, run past the image or start inside the last kept span are dropped;
        // the rest are compacted in place.
        if (span.size == 0 || !FitsIn(span.offset, span.size, m_Length) || span.offset < end)
            continue;
        m_Spans[kept++] = span;
        end = span.offset + span.size;
    }
    m_Spans.Truncate(kept);
    // Target ranges are merged where they overlap or touch, so that one lookup decides.
    std::sort(m_Targets.begin(), m_Targets.end(),
              [](const Range &a, const Range &b) { return a.first < b.first; });
    size_t merged = 0;
    for (const Range &range : m_Targets) {
        // Ranges [0x1000,0x2000) and [0x2000,0x2800) touch and become [0x1000,0x2800).
        if (merged > 0 && range.first <= m_Targets[merged - 1].end)
            m_Targets[merged - 1].end = std::max(m_Targets[merged - 1].end, range.end);
        else
            m_Targets[merged++] = range;
    }
    m_Targets.Truncate(merged);
    return true;
}

// Keeps the slots that lie whole in a data span, clear of each other and of the relocation
// table, in file order.
bool ImageWriter::PreparePointers()
{
    // Slots and spans are both in file order, so one span cursor serves every slot.
    std::sort(m_PointerOffsets.begin(), m_PointerOffsets.end());
    m_Pointers.Clear();
    const uint64_t tableEnd = m_TableOffset + m_TableSize;
    size_t span = 0;
    uint64_t free = 0;
    for (uint64_t offset : m_PointerOffsets) {
        // Spans ending at or before the slot cannot hold it or any later slot.
        while (span < m_Spans.Size() && m_Spans[span].offset + m_Spans[span].size <= offset)
            ++span;
        // No span remains for this offset or any larger one.
        if (span == m_Spans.Size())
            break;
        const ImageSpan &s = m_Spans[span];
        const bool inside = offset >= s.offset && s.offset + s.size - offset >= kPointerSize;
        const bool clearOfTable = offset + kPointerSize <= m_TableOffset || offset >= tableEnd;
        // A slot is rejected when it is not wholly in the span, lies in code, overlaps the
        // previous kept slot or the table, or LabelAddress rejects its low 32 bits.
        if (!inside || s.code || offset < free || !clearOfTable
            || !LabelAddress(ReadLE32(m_Image + offset)))
            continue;
        if (!m_Pointers.Push(Pointer{offset, static_cast<uint32_t>(s.rva + (offset - s.offset))}))
            return false;
        // free marks the end of the kept slot, so a slot starting at free - 4 is dropped.
        free = offset + kPointerSize;
    }
    // The offsets are consumed here, so another Write needs them added again.
    m_PointerOffsets.Clear();
    return true;
}

bool ImageWriter::TargetInImage(uint32_t rva) const
{
    if (!LabelAddress(rva))
        return false;
    // upper_bound finds the first range starting after rva, and the range before it is the only
    // one that can hold rva. With [0x1000,0x2800), 0x27FF is inside and 0x2800 is not.
    const Range *above = std::upper_bound(m_Targets.begin(), m_Targets.end(), rva,
                                          [](uint32_t r, const Range &range) { return r < range.first; });
    return above != m_Targets.begin() && rva < (above - 1)->end;
}

// The table assembly would write for the pointers, compared with the image's.
bool ImageWriter::RelocationTableMatches() const
{
    const size_t count = m_Pointers.Size();
    // There must be pointers, and the table must have room for one entry per pointer, both by its
    // size and within the file.
    if (count == 0 || m_TableSize / kRelaEntrySize < count
        || !FitsIn(m_TableOffset, count * kRelaEntrySize, m_Length))
        return false;
    const ImageSpan *span = nullptr;
    // Those first count entries must lie in one span, and that span must be data.
    for (const ImageSpan &s : m_Spans) {
        if (m_TableOffset >= s.offset && FitsIn(m_TableOffset - s.offset, count * kRelaEntrySize, s.size))
            span = &s;
    }
    if (!span || span->code)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const Pointer &pointer = m_Pointers[i];
        const uint8_t *entry = m_Image + m_TableOffset + i * kRelaEntrySize;
        // Entry i must name pointer i's RVA, be a relative relocation and carry the slot's full
        // 64-bit value as its addend, with RVAs strictly rising. Entries beyond count are not
        // compared.
        if ((i > 0 && m_Pointers[i - 1].rva >= pointer.rva) || ReadLE64(entry) != pointer.rva
            || ReadLE64(entry + 8) != kElfRelocRelativeA64
            || ReadLE64(entry + 16) != ReadLE64(m_Image + pointer.offset))
            return false;
    }
    return true;
}

bool ImageWriter::Write(ParsedProgram *program)
{
    // Image base 0 makes each slot's value itself the label address.
    program->SetImageBase(0);
    if (!PrepareSpans() || !PreparePointers())
        return false;
    m_TableMatches = RelocationTableMatches();
    // Reset so that EmitData walks the kept pointers from the first.
    m_NextPointer = 0;
    uint64_t position = 0;
    for (const ImageSpan &span : m_Spans) {
        if (!EmitBytes(program, position, span.offset) || !program->EmitOrigin(span.rva)
            || !(span.code ? EmitCode(span, program) : EmitData(span, program)))
            return false;
        position = span.offset + span.size;
    }
    // Bytes after the last span are emitted raw, and every kept pointer must have been emitted by
    // then.
    if (!EmitBytes(program, position, m_Length) || m_NextPointer != m_Pointers.Size())
        return false;
    NumberLabelsInOrder(program);
    return true;
}

bool ImageWriter::EmitBytes(ParsedProgram *program, uint64_t from, uint64_t to)
{
    return from >= to || program->EmitBytes(m_Image + from, static_cast<size_t>(to - from));
}

bool ImageWriter::EmitData(const ImageSpan &span, ParsedProgram *program)
{
    const uint64_t end = span.offset + span.size;
    // The table marker is due only in the span where the matching table starts.
    bool tablePending = m_TableMatches && m_TableOffset >= span.offset && m_TableOffset < end;
    uint64_t position = span.offset;
    while (position < end) {
        const uint64_t pointer = m_NextPointer < m_Pointers.Size() ? m_Pointers[m_NextPointer].offset : end;
        const uint64_t table = tablePending ? m_TableOffset : end;
        // Bytes run raw up to the next event: the next pointer slot, the table or the span end.
        const uint64_t stop = std::min({pointer, table, end});
        if (!EmitBytes(program, position, stop))
            return false;
        position = stop;
        if (position == end)
            break;
        if (tablePending && position == table) {
            if (!program->EmitElfA64Relocs())
                return false;
            tablePending = false;
            // The marker stands for count entries, so exactly that many bytes' worth are skipped;
            // the table's remaining entries are emitted as data.
            position += m_Pointers.Size() * kRelaEntrySize;
        } else {
            const uint8_t *slot = m_Image + position;
            // The label comes from the slot's low 32 bits, and the slot pointer is handed on as
            // well.
            if (!program->EmitAbs64(program->Abs32LabelAt(ReadLE32(slot)), slot))
                return false;
            ++m_NextPointer;
            position += kPointerSize;
        }
    }
    return true;
}

} // namespace vxpatch
