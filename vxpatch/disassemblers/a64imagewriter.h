// The arm64 readers' image writer (imagewriter.h), which the Mach-O and ELF readers fill.
//
// Code is read a word at a time: every PC-relative instruction becomes a reference to its
// target, and an ADRP becomes one reference to the full address its first low-12 user forms
// (so that the pair, and the ADR or literal LDR a linker may put in its place in another
// build, all point at the same label).
#pragma once

#include "vxpatch/disassemblers/imagewriter.h"

namespace vxpatch {

class A64ImageWriter : public ImageWriter {
public:
    A64ImageWriter(const uint8_t *image, size_t length) : ImageWriter(image, length) {}

protected:
    bool EmitCode(const ImageSpan &span, ParsedProgram *program) override;

private:
    // The address an ADRP at `index` words into the span refers to with its first user.
    uint32_t AdrpAddress(const ImageSpan &span, uint64_t index, uint32_t page) const;
};

} // namespace vxpatch
