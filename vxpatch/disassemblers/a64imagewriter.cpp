/*
 * Turns an arm64 code span into program output, copying plain words as byte runs and turning each
 * PC-relative instruction that passes ReencodesExactly and reaches an in-image target into a label
 * reference. An ADRP's target is first refined to the page plus the low 12 bits its first later
 * user adds. Its register is then recorded in `pages`, so that the user word is emitted as a
 * low-12 reference. `literal` marks the first byte not yet written, so each pending run is flushed
 * by EmitBytes before a reference and once more at the span's end.
 */
#include "vxpatch/disassemblers/a64imagewriter.h"

#include "vxpatch/program/a64instructions.h"

namespace vxpatch {

namespace {

// Compilers put an ADRP's first user within a few instructions of it; further on, a use of
// the register is more likely another value's.
constexpr uint64_t kAdrpUserWindow = 8;
constexpr uint32_t kPageSize = 4096;

} // namespace

uint32_t A64ImageWriter::AdrpAddress(const ImageSpan &span, uint64_t index, uint32_t page) const
{
    const uint8_t *code = Image() + span.offset;
    const uint32_t reg = A64Register(ReadA64Word(code + index * 4));
    const uint64_t words = span.size / 4;
    for (uint64_t i = index + 1; i < words && i <= index + kAdrpUserWindow; ++i) {
        const uint32_t word = ReadA64Word(code + i * 4);
        uint32_t base, scale;
        if (IsLow12User(word, &base, &scale) && base == reg) {
            const uint32_t low = Low12Offset(word, scale);
            // A low part of 4096 or more would leave the page, so the bare page is kept.
            return low < kPageSize ? page + low : page;
        }
        // A later ADRP into the same register ends the search, since users after it belong to that
        // one.
        if (PcRelativeForm(word) == A64Form::Adrp && A64Register(word) == reg)
            break;
    }
    return page;
}

bool A64ImageWriter::EmitCode(const ImageSpan &span, ParsedProgram *program)
{
    A64PageRegisters pages;
    uint64_t literal = span.offset; // start of the literal run not yet emitted
    const uint64_t words = span.size / 4;
    for (uint64_t i = 0; i < words; ++i) {
        const uint64_t offset = span.offset + i * 4;
        const uint8_t *bytes = Image() + offset;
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

} // namespace vxpatch
