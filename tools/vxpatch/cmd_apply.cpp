#include "command.h"
#include "inputfile.h"
#include "progressline.h"
#include "toollog.h"

#include "vxpatch/ensemble/applyensemblepatch.h"
#include "vxpatch/ensemble/ensembleapplier.h"
#include "vxpatch/streams/checksum.h"

#include <cerrno>

namespace vxtool {

namespace {

// A checksum mismatch is either the old file's (the patch is for another version of it) or
// the result's (the patch itself is bad); the patch's header tells which.
bool MadeForAnotherVersion(const std::string &oldPath, const std::string &patchPath)
{
    InputFile oldFile, patchFile;
    std::string ignored;
    if (!oldFile.Open(oldPath, &ignored) || !patchFile.Open(patchPath, &ignored))
        return false;
    vxpatch::ByteSource header;
    header.Init(patchFile.Data(), patchFile.Length());
    vxpatch::EnsembleApplier applier;
    return applier.ReadHeader(&header) == vxpatch::StatusOk
        && vxpatch::ComputeChecksum(oldFile.Data(), oldFile.Length()) != applier.SourceChecksum();
}

// The engine's status said of the file it concerns. Both inputs were readable just before
// the engine ran, and a patch is never made for an empty old file.
std::string Explain(vxpatch::Status status, const std::string &oldPath,
                    const std::string &patchPath, const std::string &newPath, bool oldEmpty,
                    int writeError)
{
    const std::string otherVersion = "the patch was made for another version of " + Quoted(oldPath);
    switch (status) {
    case vxpatch::StatusReadOpenError:
    case vxpatch::StatusBadMagic:
        return Quoted(patchPath) + " is not a patch";
    case vxpatch::StatusReadWriteError:
        return oldEmpty ? otherVersion : CannotWrite(newPath, writeError);
    case vxpatch::StatusBadCrc:
        return MadeForAnotherVersion(oldPath, patchPath)
                   ? otherVersion
                   : Quoted(patchPath) + " is damaged: its result is not the file it was made for";
    case vxpatch::StatusBadVersion:
        return Quoted(patchPath) + " cannot be applied: " + vxpatch::StatusDescription(status);
    default:
        return Quoted(patchPath) + " is damaged: " + vxpatch::StatusDescription(status);
    }
}

} // namespace

int RunApply(const Arguments &arguments)
{
    const std::string &oldPath = arguments.Operand(0), &patchPath = arguments.Operand(1),
                      &newPath = arguments.Operand(2);
    std::string error;
    bool oldEmpty = false;
    if (!CheckReadable(oldPath, &error, &oldEmpty) || !CheckReadable(patchPath, &error)) {
        ReportFailure("apply", error);
        return ExitFailure;
    }
    vxpatch::Status status;
    int writeError;
    {
        ProgressLine progress("apply", "applying " + patchPath, InputBytes({oldPath, patchPath}));
        status = vxpatch::ApplyEnsemblePatch(oldPath.c_str(), patchPath.c_str(), newPath.c_str());
        writeError = errno;
    }
    if (status != vxpatch::StatusOk) {
        ReportFailure("apply", Explain(status, oldPath, patchPath, newPath, oldEmpty, writeError));
        return ExitFailure;
    }
    return ExitOk;
}

} // namespace vxtool
