// How paths reach the engine. The updater and the tools hand over paths as they got them,
// so the engine never converts a name it was given.
#pragma once

namespace vxpatch {

// Paths handed to the engine: NUL-terminated UTF-8.
typedef char oschar;

} // namespace vxpatch
