// The x86-64 image writer (imagewriter.h), which the ELF reader of pointer slots fills. Code
// is walked instruction by instruction with the x86-64 decoder (x64instructions.h), and each
// branch or RIP-relative field whose instruction means an address in the image becomes a
// reference, as the decoding reader of the same images takes them.
#pragma once

#include "vxpatch/disassemblers/imagewriter.h"

namespace vxpatch {

class X64ImageWriter : public ImageWriter {
public:
    X64ImageWriter(const uint8_t *image, size_t length) : ImageWriter(image, length) {}

protected:
    bool EmitCode(const ImageSpan &span, ParsedProgram *program) override;
};

} // namespace vxpatch
