#include "vxpatch/disassemblers/x64imagewriter.h"

#include "vxpatch/disassemblers/disassembler.h"
#include "vxpatch/disassemblers/imagebytes.h"
#include "vxpatch/disassemblers/x64instructions.h"

namespace vxpatch {

bool X64ImageWriter::EmitCode(const ImageSpan &span, ParsedProgram *program)
{
    const uint8_t *code = Image() + span.offset;
    X64CodeWalk walk(code, static_cast<size_t>(span.size));
    uint64_t literal = span.offset; // start of the literal run not yet emitted
    X64Reference ref;
    while (walk.Next(&ref)) {
        const auto rva = static_cast<uint32_t>(span.rva + ref.field);
        // Assembly writes the label's address less the end of the field, so the label stands
        // `tail` bytes before the address the instruction means (the immediate's size);
        // whether the reference is kept goes by the address meant.
        const uint32_t label = rva + 4 + ReadLE32(code + ref.field);
        if (!LabelAddress(label) || !TargetInImage(label + ref.tail))
            continue;
        const uint64_t field = span.offset + ref.field;
        if (!EmitBytes(program, literal, field) || !program->EmitRel32(program->Rel32LabelAt(label)))
            return false;
        literal = field + 4;
    }
    return EmitBytes(program, literal, span.offset + span.size);
}

} // namespace vxpatch
