/*
 * Runs `patch`. It maps OLD and DIFF, applies the binary diff into memory with ApplyBinaryDiff,
 * passing --header on to the engine, and replaces OUT only when the whole diff applied.
 */
#include "command.h"
#include "inputfile.h"
#include "toollog.h"

#include "vxpatch/binarydiff/binarydiff.h"
#include "vxpatch/streams/wholefile.h"

#include <cerrno>

namespace vxtool {

int RunPatch(const Arguments &arguments)
{
    InputFile oldFile, diffFile;
    // OLD is opened first and then DIFF; the first file that fails is reported, and the command
    // stops.
    for (const auto &[file, index] : {std::pair{&oldFile, 0}, std::pair{&diffFile, 1}}) {
        std::string error;
        if (!file->Open(arguments.Operand(index), &error)) {
            ReportFailure("patch", error);
            return ExitFailure;
        }
    }
    vxpatch::ByteSource old, diff;
    old.Init(oldFile.Data(), oldFile.Length());
    diff.Init(diffFile.Data(), diffFile.Length());
    vxpatch::ByteSink result;
    // Any engine failure gets the same message, because ApplyBinaryDiff returns only a bool.
    if (!vxpatch::ApplyBinaryDiff(&old, &diff, &result, arguments.Has("--header"))) {
        ReportFailure("patch", Quoted(arguments.Operand(1)) + " does not apply to "
                                   + Quoted(arguments.Operand(0))
                                   + ": it is damaged, or was made from another file");
        return ExitFailure;
    }
    // OUT is the third operand and is written only after ApplyBinaryDiff has produced the whole
    // result.
    if (!vxpatch::ReplaceWholeFile(arguments.Operand(2).c_str(), result.Data(), result.Size())) {
        ReportFailure("patch", CannotWrite(arguments.Operand(2), errno));
        return ExitFailure;
    }
    return ExitOk;
}

} // namespace vxtool
