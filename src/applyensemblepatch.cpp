/*
 * Wraps the patch engine's ApplyEnsemblePatch call. It logs the raw status with all three paths,
 * returns true only for StatusOk, and adds a readable line to the log for the failure statuses it
 * knows.
 */
#include "applyensemblepatch.h"

#include "vxpatch/ensemble/applyensemblepatch.h"

#include <QDebug>

#include <type_traits>

// The paths are passed on as char pointers, so the build stops if the engine's path character is
// not char.
static_assert(std::is_same<vxpatch::oschar, char>::value,
              "paths are handed to the engine as 8-bit UTF-8");

namespace {

const char *statusLine(uint32_t status)
{
    switch (status) {
    case vxpatch::StatusBadMagic:
        return "Not an ensemble patch";
    case vxpatch::StatusBadVersion:
        return "Wrong version patch";
    case vxpatch::StatusBadHeader:
        return "Corrupt patch";
    case vxpatch::StatusStreamError:
        return "Stream error (likely out of memory or disk space)";
    case vxpatch::StatusDisassemblyFailed:
        return "Disassembly failed (could be because of memory issues)";
    default:
        // An unknown status logs no extra line; only its number, logged by the caller, remains.
        return nullptr;
    }
}

} // namespace

bool ApplyEnsemblePatch(const char *oldPath, const char *patchPath, const char *newPath,
                        vxpatch::PatchFormat newest)
{
    const uint32_t status = vxpatch::ApplyEnsemblePatch(oldPath, patchPath, newPath, newest);
    qDebug() << "ApplyEnsemblePatch status =" << status << oldPath << patchPath << newPath;
    if (status == vxpatch::StatusOk)
        return true;
    if (const char *line = statusLine(status))
        qDebug() << line;
    return false;
}
