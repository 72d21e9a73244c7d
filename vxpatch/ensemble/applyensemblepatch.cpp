/*
 * Maps patch formats to and from header version numbers and applies ensemble patches, either to
 * streams in memory or to files. The file path maps the patch and checks its header with a
 * throwaway applier before opening the old file. It then maps the old file and runs a second
 * applier over both mappings. Only after that does it write the new file, in one step, from the
 * result held in memory.
 */
#include "vxpatch/ensemble/applyensemblepatch.h"

#include "vxpatch/ensemble/ensembleapplier.h"
#include "vxpatch/streams/wholefile.h"

namespace vxpatch {

uint32_t EnsembleVersionOf(PatchFormat format)
{
    return format == PatchFormat::One ? kEnsembleVersionFormat1 : kEnsembleVersionFormat2;
}

// An unknown version leaves `*format` untouched.
bool EnsembleFormatOf(uint32_t version, PatchFormat *format)
{
    if (version == kEnsembleVersionFormat1)
        *format = PatchFormat::One;
    else if (version == kEnsembleVersionFormat2)
        *format = PatchFormat::Two;
    else
        return false;
    return true;
}

Status ApplyEnsemblePatchStreams(ByteSource *oldSource, ByteSource *patch, ByteSink *result,
                                 PatchFormat newest)
{
    EnsembleApplier applier(newest);
    return applier.Apply(oldSource, patch, result);
}

Status ApplyEnsemblePatch(const oschar *oldPath, const oschar *patchPath, const oschar *newPath,
                          PatchFormat newest)
{
    MappedFile patchFile;
    if (!patchFile.Open(patchPath))
        return StatusReadOpenError;
    {
        // Rejects a file that is no patch before the old file is even opened.
        ByteSource header;
        header.Init(patchFile.Data(), patchFile.Length());
        EnsembleApplier scratch(newest);
        const Status status = scratch.ReadHeader(&header);
        if (status != StatusOk)
            return status;
    }
    MappedFile oldFile;
    if (!oldFile.Open(oldPath))
        return StatusReadWriteError;
    ByteSource oldSource, patch;
    oldSource.Init(oldFile.Data(), oldFile.Length());
    // Starts again at the patch's first byte, since Apply reads the header itself.
    patch.Init(patchFile.Data(), patchFile.Length());
    ByteSink result;
    EnsembleApplier applier(newest);
    // Lets the applier drop the old file's resident pages as its steps finish with them.
    applier.SetOldFile(&oldFile);
    const Status status = applier.Apply(&oldSource, &patch, &result);
    if (status != StatusOk)
        return status;
    // The whole result is already in `result`, so neither mapping is needed for the write.
    oldFile.Close();
    patchFile.Close();
    // Replaced only when complete, so a failed write neither leaves a partial file nor
    // destroys one that was there.
    return ReplaceWholeFile(newPath, result.Data(), result.Size()) ? StatusOk
                                                                    : StatusReadWriteError;
}

} // namespace vxpatch
