/*
 * Writes a raw binary diff of two files, made with the method chosen by --method (default 2) and
 * with a header when --header is given.
 */
#include "command.h"
#include "inputfile.h"
#include "toollog.h"

#include "vxpatch/binarydiff/make/binarydiffmaker.h"
#include "vxpatch/streams/wholefile.h"

#include <cerrno>

namespace vxtool {

int RunDiff(const Arguments &arguments)
{
    const std::string method = arguments.Value("--method", "2");
    // Only the one-character values 0, 1 and 2 pass, so method[0] - '0' below is always 0, 1 or 2;
    // any other value is a usage error.
    if (method != "0" && method != "1" && method != "2") {
        ReportFailure("diff", "--method must be 0, 1 or 2, not '" + method + "'");
        return ExitUsage;
    }
    InputFile oldFile, newFile;
    // Opens the old file and then the new one; the first that fails is reported and the command
    // stops there.
    for (const auto &[file, index] : {std::pair{&oldFile, 0}, std::pair{&newFile, 1}}) {
        std::string error;
        if (!file->Open(arguments.Operand(index), &error)) {
            ReportFailure("diff", error);
            return ExitFailure;
        }
    }
    vxpatch::ByteSink diff;
    if (!vxpatch::MakeBinaryDiff(oldFile.Data(), oldFile.Length(), newFile.Data(),
                                 newFile.Length(), method[0] - '0', arguments.Has("--header"),
                                 &diff)) {
        ReportFailure("diff", "cannot diff " + Quoted(arguments.Operand(0)) + " and "
                                  + Quoted(arguments.Operand(1))
                                  + ": a file is too large, or memory ran out");
        return ExitFailure;
    }
    // The diff is written only once it has been made in full, so a failed diff leaves the output
    // path untouched.
    if (!vxpatch::ReplaceWholeFile(arguments.Operand(2).c_str(), diff.Data(), diff.Size())) {
        ReportFailure("diff", CannotWrite(arguments.Operand(2), errno));
        return ExitFailure;
    }
    return ExitOk;
}

} // namespace vxtool
