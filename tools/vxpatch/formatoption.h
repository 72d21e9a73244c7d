// The --format option of the commands that write patches and containers: which format they
// write, and so which appliers read them (1: every updater; 2: updaters that read format 2).
#pragma once

#include "arguments.h"

#include "vxpatch/base/patchformat.h"

namespace vxtool {

// The option's words as the command table declares them.
constexpr const char *kFormatOption = "--format";

// The format the arguments ask for, the newest when they name none. False when the value is
// not a format number; the caller reports it as a usage error.
bool FormatOption(const Arguments &arguments, vxpatch::PatchFormat *format);

// Reports a bad --format value for `command` on stderr and returns the usage exit code.
int BadFormatOption(const char *command, const Arguments &arguments);

} // namespace vxtool
