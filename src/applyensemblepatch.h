// The update pipeline's one door into the patch engine for patched files. Everything the
// engine says about a failed patch comes back as one status number; this turns it into a
// plain result and a run-log line a support engineer can read, because the engine's own log
// is not attached to any output in the updater.
#pragma once

#include "patchformatlimit.h"

// Paths are NUL-terminated UTF-8, the engine's 8-bit path characters on this platform. A patch
// of a format after `newest` fails as a wrong version.
bool ApplyEnsemblePatch(const char *oldPath, const char *patchPath, const char *newPath,
                        vxpatch::PatchFormat newest = NewestPatchFormat());
