// Finding the disassembler for a byte range and running it. Every disassembler is tried in
// one fixed order and the first whose header check passes wins; the order decides the
// executable type of ambiguous bytes, and patches depend on it, so it never changes. A
// reader whose kind the patch format does not carry is passed over, so a format-1 maker or
// reader sees exactly the kinds it always saw, whatever readers later formats add.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/disassemblers/disassembler.h"
#include "vxpatch/program/assemblyprogram.h"
#include "vxpatch/program/executabletype.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vxpatch {

// The first disassembler in detection order whose CheckHeader accepts the bytes and whose
// kind `format` carries, or null. With `kind` other than EXE_UNKNOWN, only a reader of that
// kind is taken.
std::unique_ptr<Disassembler> FindDisassembler(const uint8_t *start, size_t length,
                                               PatchFormat format,
                                               ExecutableType kind = EXE_UNKNOWN);

// StatusOk with the program of the bytes in `out`; StatusInputNotRecognized when no
// disassembler accepts them, StatusDisassemblyFailed when disassembly fails (`out` is then
// empty). `format` and `kind` choose the reader as for FindDisassembler.
Status DisassembleElement(const uint8_t *start, size_t length, PatchFormat format,
                          ExecutableType kind, std::unique_ptr<ParsedProgram> *out);

// DisassembleElement followed by TrimLabels (trimlabels.h), StatusTrimFailed when that fails.
// Reading for a program that is trimmed at once lets the reader leave out what trimming
// would drop, which for an ARM image is most of its instructions.
Status DisassembleTrimmedElement(const uint8_t *start, size_t length, PatchFormat format,
                                 ExecutableType kind, std::unique_ptr<ParsedProgram> *out);

// StatusOk with the type and the length of the image the bytes start with (the length may
// be below `length`), as a reader of `format` sees it; StatusInputNotRecognized with
// EXE_UNKNOWN and 0.
Status IdentifyExecutable(const uint8_t *start, size_t length, PatchFormat format,
                          ExecutableType *type, size_t *imageLength);

} // namespace vxpatch
