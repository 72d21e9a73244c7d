// What the readers that take an image's pointer slots as absolute references share once they
// know where things lie: emitting the image as a program. A reader tells it the image's
// sections (code or data, with their addresses), the ranges of addresses that references may
// point into, the 8-byte slots its relocation or rebase information says hold absolute
// addresses, and, for arm64 ELF, where a table of relative relocations lies. Data is emitted
// here, code by the subclass of the instruction set. Every reference is checked to assemble
// to the bytes it stands for, so a program written here always gives the image back.
#pragma once

#include "vxpatch/program/assemblyprogram.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

struct ImageSpan {
    uint64_t offset; // in the image
    uint64_t size;
    uint32_t rva;    // of its first byte
    bool code;
};

class ImageWriter {
public:
    ImageWriter(const uint8_t *image, size_t length) : m_Image(image), m_Length(length) {}
    virtual ~ImageWriter() = default;
    ImageWriter(const ImageWriter &) = delete;
    ImageWriter &operator=(const ImageWriter &) = delete;

    // Each adds to what Write uses; false when out of memory.
    bool AddTargetRange(uint32_t rva, uint64_t size);
    // A span reaching beyond the image, or into an earlier one, is left out.
    bool AddSpan(const ImageSpan &span);
    bool AddPointer(uint64_t offset);
    // A table of R_AARCH64_RELATIVE entries at `offset`: its first entries are left to the
    // assembler when they are exactly the entries of the pointers, in address order.
    void SetRelocationTable(uint64_t offset, uint64_t size);

    // Emits the whole image; false when out of memory.
    bool Write(ParsedProgram *program);

protected:
    const uint8_t *Image() const { return m_Image; }
    // Whether a reference to `rva` may become a label: it points into a target range.
    bool TargetInImage(uint32_t rva) const;
    bool EmitBytes(ParsedProgram *program, uint64_t from, uint64_t to);
    // Emits the span's code, its references to targets in the image as references.
    virtual bool EmitCode(const ImageSpan &span, ParsedProgram *program) = 0;

private:
    struct Pointer {
        uint64_t offset;
        uint32_t rva;
    };
    struct Range {
        uint32_t first;
        uint64_t end;
    };

    bool PrepareSpans();
    bool PreparePointers();
    bool RelocationTableMatches() const;
    bool EmitData(const ImageSpan &span, ParsedProgram *program);

    const uint8_t *m_Image;
    size_t m_Length;
    GrowableArray<ImageSpan> m_Spans;
    GrowableArray<Range> m_Targets;
    GrowableArray<uint64_t> m_PointerOffsets;
    GrowableArray<Pointer> m_Pointers; // those emitted, in file order
    size_t m_NextPointer = 0;
    uint64_t m_TableOffset = 0;
    uint64_t m_TableSize = 0;
    bool m_TableMatches = false;
};

} // namespace vxpatch
