#include "command.h"
#include "progressline.h"
#include "toollog.h"

#include "vxpatch/ensemble/applyensemblepatch.h"

#include <cstdio>

namespace vxtool {

int RunApply(const Arguments &arguments)
{
    vxpatch::Status status;
    {
        ProgressLine progress("apply", "applying " + arguments.Operand(1),
                              InputBytes({arguments.Operand(0), arguments.Operand(1)}));
        status = vxpatch::ApplyEnsemblePatch(arguments.Operand(0).c_str(),
                                             arguments.Operand(1).c_str(),
                                             arguments.Operand(2).c_str());
    }
    if (status != vxpatch::StatusOk) {
        std::printf("%s\n", vxpatch::StatusName(status));
        ReportFailure("apply", "could not apply " + arguments.Operand(1) + " ("
                                   + vxpatch::StatusName(status) + ")");
        return ExitFailure;
    }
    return ExitOk;
}

} // namespace vxtool
