// Assembling encoded tables back into the exact image bytes, relocation tables included.
// The tables come from patches and containers, so assembly checks every table read and
// reports a bad table as a status, never a read past its end.
#pragma once

#include "vxpatch/program/storeencodedprogram.h"
#include "vxpatch/streams/bytesink.h"

namespace vxpatch {

// Appends the image bytes to `output`. StatusOk, or StatusAssemblyFailed when a table runs
// out, an opcode is unknown or not in `format`, a relocation marker repeats, a relocation
// page overflows or a table has entries left over; `output` may then hold part of the image.
Status AssembleProgram(const EncodedProgram &program, PatchFormat format, ByteSink *output);
Status AssembleProgram(const StoredProgram &program, PatchFormat format, ByteSink *output);

} // namespace vxpatch
