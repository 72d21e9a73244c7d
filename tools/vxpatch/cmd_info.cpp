#include "command.h"
#include "inputfile.h"
#include "toollog.h"

#include "vxpatch/disassemblers/make/executableelements.h"

#include <cstdio>

namespace vxtool {

// Lists the executable images the engine recognises in a file, as the executable-aware
// container would store them: one line each with type, offset and length.
int RunInfo(const Arguments &arguments)
{
    const std::string &path = arguments.Operand(0);
    InputFile file;
    std::string error;
    if (!file.Open(path, &error)) {
        ReportFailure("info", error);
        return ExitFailure;
    }
    vxpatch::GrowableArray<vxpatch::ExecutableElement> elements;
    if (file.Length() != 0
        && !vxpatch::FindExecutableElements(file.Data(), file.Length(), &elements)) {
        ReportFailure("info", "cannot read " + Quoted(path) + ": out of memory");
        return ExitFailure;
    }
    for (const vxpatch::ExecutableElement &element : elements)
        std::printf("%s %zu %zu\n", vxpatch::ExecutableTypeName(element.type), element.offset, element.length);
    if (elements.Empty())
        std::printf("no executable\n");
    return ExitOk;
}

} // namespace vxtool
