#include "command.h"
#include "progressline.h"
#include "toollog.h"

#include "vxpatch/container/make/containerwriter.h"

namespace vxtool {

int RunPack(const Arguments &arguments)
{
    const auto mode = arguments.Has("--plain")   ? vxpatch::ContainerMode::Plain
                      : arguments.Has("--aware") ? vxpatch::ContainerMode::ExecutableAware
                                                 : vxpatch::ContainerMode::Smallest;
    bool packed;
    {
        ProgressLine progress("pack", "packing " + arguments.Operand(0),
                              InputBytes({arguments.Operand(0)}));
        packed = vxpatch::CompressFile(arguments.Operand(0).c_str(), arguments.Operand(1).c_str(), mode);
    }
    if (!packed) {
        ReportFailure("pack", "could not pack " + arguments.Operand(0));
        return ExitFailure;
    }
    return ExitOk;
}

} // namespace vxtool
