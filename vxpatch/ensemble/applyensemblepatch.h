// Applying ensemble patches: the updater's only entry into the patch engine for patched
// files. A patch names the executable elements of the old file, corrects their encoded
// programs into the new ones and finishes with one diff over the old file followed by the
// re-assembled elements. Runs on worker threads: no locks, no exceptions, and the new file
// is written only once everything has succeeded, so a failed update never leaves a partial
// file behind.
#pragma once

#include "vxpatch/base/patchformat.h"
#include "vxpatch/base/status.h"
#include "vxpatch/streams/bytesink.h"
#include "vxpatch/streams/bytesource.h"
#include "vxpatch/streams/oschar.h"

#include <cstdint>

namespace vxpatch {

// On-disk constants of an ensemble patch header. The version names the patch's format.
constexpr uint32_t kEnsembleMagic = 7696195;
constexpr uint32_t kEnsembleVersionFormat1 = 20110216;
constexpr uint32_t kEnsembleVersionFormat2 = 20261213;

uint32_t EnsembleVersionOf(PatchFormat format);
// False for a version no format has.
bool EnsembleFormatOf(uint32_t version, PatchFormat *format);

// What follows the header fields of a format-2 patch: how its body turns the old file into
// the new one. A format-1 patch has no such field; its body is always `Elements`.
enum class PatchBodyForm : uint32_t {
    Elements = 0, // the element programs and the final diff
    Rewrite = 1,  // LZMA2 with the old file as the coder's starting window (rewriteform.h)
    Copies = 2,   // runs copied from the old file and literal bytes (copiesform.h)
    // Not forms of their own but prefixes to one: side data that the applier recomputes,
    // each followed by the form field of the body proper or by another prefix of a higher
    // number. The code signatures' page hashes (pagehashes.h):
    RecomputedHashes = 3,
    // the frame search tables of an ELF image (frametables.h):
    RecomputedFrameTables = 4,
    // the addends of its relative relocations (relativeaddends.h).
    RecomputedAddends = 5,
};

// Reads `oldPath` and `patchPath` and writes the whole result to `newPath`. A patch of a
// format after `newest` is refused with StatusBadVersion and nothing written.
Status ApplyEnsemblePatch(const oschar *oldPath, const oschar *patchPath, const oschar *newPath,
                          PatchFormat newest = kNewestFormat);

// The same in memory: `result` must be empty; on failure its content is meaningless.
Status ApplyEnsemblePatchStreams(ByteSource *oldSource, ByteSource *patch, ByteSink *result,
                                 PatchFormat newest = kNewestFormat);

} // namespace vxpatch
