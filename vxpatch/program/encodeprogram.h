// Translating a disassembled program into its encoded tables. Labels must carry their final
// indexes before the translation, because the tables refer to labels by index only.
#pragma once

#include "vxpatch/base/status.h"
#include "vxpatch/program/assemblyprogram.h"
#include "vxpatch/program/encodedprogram.h"
#include "vxpatch/streams/streamset.h"

#include <memory>

namespace vxpatch {

// StatusOk, or StatusGeneralError (out of memory, or a reference to a label without an
// index), with `out` left empty.
Status EncodeProgram(const ParsedProgram &program, EncodedProgram *out);
// For a program that is only stored: the streams StoreEncodedProgram (storeencodedprogram.h)
// writes for the encoding, and the statuses of either step. The tables are stored and let go
// before the copy bytes are filled, and those go straight into their stream, so the program
// is never held beside both its tables and its copy bytes.
Status EncodeAndStoreProgram(std::unique_ptr<ParsedProgram> program, ByteSinkSet *sinks);

} // namespace vxpatch
