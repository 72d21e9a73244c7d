/*
 * Runs `pack`. It picks the container mode from --plain and --aware, maps IN, compresses it into
 * memory with CompressBuffer, and writes OUT only after compression has succeeded.
 */
#include "command.h"
#include "formatoption.h"
#include "inputfile.h"
#include "progressline.h"
#include "toollog.h"

#include "vxpatch/container/make/containerwriter.h"
#include "vxpatch/streams/wholefile.h"

#include <cerrno>

namespace vxtool {

int RunPack(const Arguments &arguments)
{
    const std::string &in = arguments.Operand(0), &out = arguments.Operand(1);
    // --plain wins when both flags are given; with neither flag the mode is Smallest.
    const auto mode = arguments.Has("--plain")   ? vxpatch::ContainerMode::Plain
                      : arguments.Has("--aware") ? vxpatch::ContainerMode::ExecutableAware
                                                 : vxpatch::ContainerMode::Smallest;
    vxpatch::PatchFormat format;
    // The format is checked before IN is opened, so a bad --format is a usage error even when IN
    // is missing.
    if (!FormatOption(arguments, &format))
        return BadFormatOption("pack", arguments);
    InputFile input;
    std::string error;
    if (!input.Open(in, &error)) {
        ReportFailure("pack", error);
        return ExitFailure;
    }
    vxpatch::ByteSink container;
    bool packed;
    {
        ProgressLine progress("pack", "packing " + in, input.Length());
        // CompressBuffer reports failure only through its return value, so the message gives the
        // likely causes rather than an errno.
        packed = vxpatch::CompressBuffer(input.Data(), input.Length(), mode, &container, format);
    }
    if (!packed) {
        ReportFailure("pack", "cannot pack " + Quoted(in)
                                  + ": the compressor failed (out of memory, or over 4 GB)");
        return ExitFailure;
    }
    if (!vxpatch::ReplaceWholeFile(out.c_str(), container.Data(), container.Size())) {
        ReportFailure("pack", CannotWrite(out, errno));
        return ExitFailure;
    }
    return ExitOk;
}

} // namespace vxtool
