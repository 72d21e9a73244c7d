/*
 * For ELF ARM programs, drops rel32 labels used at most kTrimThreshold times and turns every
 * branch to such a label into a plain byte instruction.
 */
#include "vxpatch/program/trimlabels.h"

#include "vxlog/log.h"

#include <string>

namespace vxpatch {

bool TrimLabels(ParsedProgram *program)
{
    if (program->Kind() != EXE_ELF_32_ARM)
        return true;
    vxlog::Log("TrimLabels: threshold " + std::to_string(kTrimThreshold), vxlog::LogLevel_DEBUG);
    const auto rare = [](const Label &label) { return label.count <= kTrimThreshold; };
    program->Rel32Labels().RemoveIf(rare);
    for (Instruction &insn : program->Instructions()) {
        if (insn.kind != InsnRel32Arm || !rare(*insn.label))
            continue;
        // The labels are already removed by this point, so this failure leaves the program partly
        // rewritten.
        if (insn.value == 0)
            return false;
        insn.kind = InsnBytes;
        insn.label = nullptr;
        insn.op = 0;
    }
    return true;
}

} // namespace vxpatch
