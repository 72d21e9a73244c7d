// Reader of thin arm64 Mach-O images (and so of the arm64 slice of a universal file). Unlike
// the x86 Mach-O reader it covers the whole image, link-edit data included: the rebase
// information there (dyld's rebase opcodes, or the chains of fixups of newer builds) names
// the slots that hold absolute addresses, and an element is read from its own bytes alone.
// Code and pointers are emitted by A64ImageWriter.
#pragma once

#include "vxpatch/disassemblers/disassembler.h"
#include "vxpatch/streams/growablearray.h"

#include <cstddef>
#include <cstdint>

namespace vxpatch {

class A64ImageWriter;

class DisassemblerMachoA64 : public Disassembler {
public:
    DisassemblerMachoA64(const uint8_t *start, size_t length) : Disassembler(start, length) {}

    ExecutableType Type() const override { return EXE_MACHO_ARM64; }
    bool CheckHeader() override;
    bool Disassemble(ParsedProgram *program) override;

private:
    // Every segment, in load command order: rebase information names them by that position.
    struct Segment {
        uint64_t vmaddr, vmsize, fileoff, filesize;
    };
    struct Section {
        uint64_t addr, size;
        uint32_t offset, flags;
    };
    // Where a table of the link-edit data lies, when the image has it.
    struct Table {
        uint32_t offset = 0, size = 0;
    };

    bool ReadLoadCommands(uint32_t count);
    bool ReadSegment(const uint8_t *command, uint32_t commandSize);
    bool ReadTable(const uint8_t *command, uint32_t commandSize, uint32_t at, Table *table);
    bool FindBase();

    bool AddRebasedPointers(A64ImageWriter *writer) const;
    bool AddChainedPointers(A64ImageWriter *writer) const;
    bool AddChain(A64ImageWriter *writer, const Segment &segment, uint64_t offset, size_t *budget) const;
    // The file offset of the pointer `offset` bytes into the segment, when it lies in its
    // file data.
    bool SlotOffset(const Segment &segment, uint64_t offset, uint64_t *fileOffset) const;

    GrowableArray<Segment> m_Segments;
    GrowableArray<Section> m_Sections;
    uint64_t m_Base = 0; // the lowest address of a segment with file data: RVA 0
    Table m_Rebase;
    Table m_ChainedFixups;
};

} // namespace vxpatch
