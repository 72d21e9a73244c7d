#include "vxpatch/disassemblers/a64imagewriter.h"

#include "vxpatch/disassemblers/disassembler.h"
#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/program/a64instructions.h"
#include "vxpatch/program/labelindexes.h"
#include "vxpatch/program/relocationtables.h"

#include <algorithm>

namespace vxpatch {

namespace {

constexpr uint64_t kPointerSize = 8;
constexpr uint64_t kRelaEntrySize = 24;
// Compilers put an ADRP's first user within a few instructions of it; further on, a use of
// the register is more likely another value's.
constexpr uint64_t kAdrpUserWindow = 8;
constexpr uint32_t kPageSize = 4096;

} // namespace

bool A64ImageWriter::AddTargetRange(uint32_t rva, uint64_t size)
{
    return size == 0 || m_Targets.Push(Range{rva, uint64_t{rva} + size});
}

bool A64ImageWriter::AddSpan(const A64Span &span)
{
    return m_Spans.Push(span);
}

bool A64ImageWriter::AddPointer(uint64_t offset)
{
    return m_PointerOffsets.Push(offset);
}

void A64ImageWriter::SetRelocationTable(uint64_t offset, uint64_t size)
{
    m_TableOffset = offset;
    m_TableSize = size;
}

bool A64ImageWriter::PrepareSpans()
{
    std::stable_sort(m_Spans.begin(), m_Spans.end(),
                     [](const A64Span &a, const A64Span &b) { return a.offset < b.offset; });
    size_t kept = 0;
    uint64_t end = 0;
    for (const A64Span &span : m_Spans) {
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
bool A64ImageWriter::PreparePointers()
{
    std::sort(m_PointerOffsets.begin(), m_PointerOffsets.end());
    m_Pointers.Clear();
    const uint64_t tableEnd = m_TableOffset + m_TableSize;
    size_t span = 0;
    uint64_t free = 0;
    for (uint64_t offset : m_PointerOffsets) {
        while (span < m_Spans.Size() && m_Spans[span].offset + m_Spans[span].size <= offset)
            ++span;
        if (span == m_Spans.Size())
            break;
        const A64Span &s = m_Spans[span];
        const bool inside = offset >= s.offset && s.offset + s.size - offset >= kPointerSize;
        const bool clearOfTable = offset + kPointerSize <= m_TableOffset || offset >= tableEnd;
        if (!inside || s.code || offset < free || !clearOfTable
            || !LabelAddress(ReadLE32(m_Image + offset)))
            continue;
        if (!m_Pointers.Push(Pointer{offset, static_cast<uint32_t>(s.rva + (offset - s.offset))}))
            return false;
        free = offset + kPointerSize;
    }
    m_PointerOffsets.Clear();
    return true;
}

bool A64ImageWriter::TargetInImage(uint32_t rva) const
{
    if (!LabelAddress(rva))
        return false;
    const Range *above = std::upper_bound(m_Targets.begin(), m_Targets.end(), rva,
                                          [](uint32_t r, const Range &range) { return r < range.first; });
    return above != m_Targets.begin() && rva < (above - 1)->end;
}

// The table assembly would write for the pointers, compared with the image's.
bool A64ImageWriter::RelocationTableMatches() const
{
    const size_t count = m_Pointers.Size();
    if (count == 0 || m_TableSize / kRelaEntrySize < count
        || !FitsIn(m_TableOffset, count * kRelaEntrySize, m_Length))
        return false;
    const A64Span *span = nullptr;
    for (const A64Span &s : m_Spans) {
        if (m_TableOffset >= s.offset && FitsIn(m_TableOffset - s.offset, count * kRelaEntrySize, s.size))
            span = &s;
    }
    if (!span || span->code)
        return false;
    for (size_t i = 0; i < count; ++i) {
        const Pointer &pointer = m_Pointers[i];
        const uint8_t *entry = m_Image + m_TableOffset + i * kRelaEntrySize;
        if ((i > 0 && m_Pointers[i - 1].rva >= pointer.rva) || ReadLE64(entry) != pointer.rva
            || ReadLE64(entry + 8) != kElfRelocRelativeA64
            || ReadLE64(entry + 16) != ReadLE64(m_Image + pointer.offset))
            return false;
    }
    return true;
}

bool A64ImageWriter::Write(ParsedProgram *program)
{
    program->SetImageBase(0);
    if (!PrepareSpans() || !PreparePointers())
        return false;
    m_TableMatches = RelocationTableMatches();
    m_NextPointer = 0;
    uint64_t position = 0;
    for (const A64Span &span : m_Spans) {
        if (!EmitBytes(program, position, span.offset) || !program->EmitOrigin(span.rva)
            || !(span.code ? EmitCode(span, program) : EmitData(span, program)))
            return false;
        position = span.offset + span.size;
    }
    if (!EmitBytes(program, position, m_Length) || m_NextPointer != m_Pointers.Size())
        return false;
    NumberLabelsInOrder(program);
    return true;
}

bool A64ImageWriter::EmitBytes(ParsedProgram *program, uint64_t from, uint64_t to)
{
    return from >= to || program->EmitBytes(m_Image + from, static_cast<size_t>(to - from));
}

uint32_t A64ImageWriter::AdrpAddress(const A64Span &span, uint64_t index, uint32_t page) const
{
    const uint8_t *code = m_Image + span.offset;
    const uint32_t reg = A64Register(ReadA64Word(code + index * 4));
    const uint64_t words = span.size / 4;
    for (uint64_t i = index + 1; i < words && i <= index + kAdrpUserWindow; ++i) {
        const uint32_t word = ReadA64Word(code + i * 4);
        uint32_t base, scale;
        if (IsLow12User(word, &base, &scale) && base == reg) {
            const uint32_t low = Low12Offset(word, scale);
            return low < kPageSize ? page + low : page;
        }
        if (PcRelativeForm(word) == A64Form::Adrp && A64Register(word) == reg)
            break;
    }
    return page;
}

bool A64ImageWriter::EmitCode(const A64Span &span, ParsedProgram *program)
{
    A64PageRegisters pages;
    uint64_t literal = span.offset; // start of the literal run not yet emitted
    const uint64_t words = span.size / 4;
    for (uint64_t i = 0; i < words; ++i) {
        const uint64_t offset = span.offset + i * 4;
        const uint8_t *bytes = m_Image + offset;
        const uint32_t word = ReadA64Word(bytes);
        const auto pc = static_cast<uint32_t>(span.rva + i * 4);
        const A64Form form = PcRelativeForm(word);
        if (form != A64Form::None && ReencodesExactly(word, pc)) {
            uint32_t target = PcRelativeTarget(word, pc);
            if (form == A64Form::Adrp)
                target = AdrpAddress(span, i, target);
            if (TargetInImage(target)) {
                if (!EmitBytes(program, literal, offset)
                    || !program->EmitA64PcRelative(program->Rel32LabelAt(target), bytes))
                    return false;
                if (form == A64Form::Adrp)
                    pages.Set(A64Register(word), target);
                literal = offset + 4;
                continue;
            }
        }
        if (pages.CompletesUser(word)) {
            if (!EmitBytes(program, literal, offset) || !program->EmitA64Low12(bytes))
                return false;
            literal = offset + 4;
        }
    }
    return EmitBytes(program, literal, span.offset + span.size);
}

bool A64ImageWriter::EmitData(const A64Span &span, ParsedProgram *program)
{
    const uint64_t end = span.offset + span.size;
    bool tablePending = m_TableMatches && m_TableOffset >= span.offset && m_TableOffset < end;
    uint64_t position = span.offset;
    while (position < end) {
        const uint64_t pointer = m_NextPointer < m_Pointers.Size() ? m_Pointers[m_NextPointer].offset : end;
        const uint64_t table = tablePending ? m_TableOffset : end;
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
            position += m_Pointers.Size() * kRelaEntrySize;
        } else {
            const uint8_t *slot = m_Image + position;
            if (!program->EmitAbs64(program->Abs32LabelAt(ReadLE32(slot)), slot))
                return false;
            ++m_NextPointer;
            position += kPointerSize;
        }
    }
    return true;
}

} // namespace vxpatch
