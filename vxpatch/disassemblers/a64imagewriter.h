// What the arm64 readers share once they know where things lie: emitting an image as a
// program. The Mach-O and ELF readers each tell it the image's sections (code or data, with
// their addresses), the ranges of addresses that references may point into, the 8-byte slots
// their rebase or relocation information says hold absolute addresses, and, for ELF, where a
// table of relative relocations lies. Every reference it emits is checked to assemble to the
// bytes it stands for, so a program it writes always gives the image back.
//
// Code is read a word at a time: every PC-relative instruction becomes a reference to its
// target, and an ADRP becomes one reference to the full address its first low-12 user forms
// (so that the pair, and the ADR or literal LDR a linker may put in its place in another
// build, all point at the same label).
#pragma once

#include "vxpatch/program/assemblyprogram.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

struct A64Span {
    uint64_t offset; // in the image
    uint64_t size;
    uint32_t rva;    // of its first byte
    bool code;
};

class A64ImageWriter {
public:
    A64ImageWriter(const uint8_t *image, size_t length) : m_Image(image), m_Length(length) {}

    // Each adds to what Write uses; false when out of memory.
    bool AddTargetRange(uint32_t rva, uint64_t size);
    // A span reaching beyond the image, or into an earlier one, is left out.
    bool AddSpan(const A64Span &span);
    bool AddPointer(uint64_t offset);
    // A table of R_AARCH64_RELATIVE entries at `offset`: its first entries are left to the
    // assembler when they are exactly the entries of the pointers, in address order.
    void SetRelocationTable(uint64_t offset, uint64_t size);

    // Emits the whole image; false when out of memory.
    bool Write(ParsedProgram *program);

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
    bool TargetInImage(uint32_t rva) const;
    bool RelocationTableMatches() const;
    bool EmitSpan(const A64Span &span, ParsedProgram *program);
    bool EmitCode(const A64Span &span, ParsedProgram *program);
    bool EmitData(const A64Span &span, ParsedProgram *program);
    // The address an ADRP at `index` words into the span refers to with its first user.
    uint32_t AdrpAddress(const A64Span &span, uint64_t index, uint32_t page) const;
    bool EmitBytes(ParsedProgram *program, uint64_t from, uint64_t to);

    const uint8_t *m_Image;
    size_t m_Length;
    GrowableArray<A64Span> m_Spans;
    GrowableArray<Range> m_Targets;
    GrowableArray<uint64_t> m_PointerOffsets;
    GrowableArray<Pointer> m_Pointers; // those emitted, in file order
    size_t m_NextPointer = 0;
    uint64_t m_TableOffset = 0;
    uint64_t m_TableSize = 0;
    bool m_TableMatches = false;
};

} // namespace vxpatch
