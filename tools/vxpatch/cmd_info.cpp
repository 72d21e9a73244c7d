#include "command.h"
#include "inputfile.h"
#include "toollog.h"

#include "vxpatch/container/containerformat.h"
#include "vxpatch/disassemblers/make/executableelements.h"
#include "vxpatch/ensemble/ensembleapplier.h"

#include <cstdio>

namespace vxtool {

namespace {

uint32_t Number(vxpatch::PatchFormat format)
{
    return static_cast<uint32_t>(format);
}

const char *BodyFormName(vxpatch::PatchBodyForm form)
{
    switch (form) {
    case vxpatch::PatchBodyForm::Rewrite:
        return "rewrite";
    case vxpatch::PatchBodyForm::Copies:
        return "copies";
    default:
        return "elements";
    }
}

// A patch's format and how its body makes the new file; false when the bytes are no patch
// this engine reads.
bool PrintPatch(const InputFile &file)
{
    vxpatch::ByteSource header;
    header.Init(file.Data(), file.Length());
    vxpatch::EnsembleApplier fields;
    if (fields.ReadHeader(&header) != vxpatch::StatusOk)
        return false;
    std::printf("ensemble patch, format %u, %s", Number(fields.Format()),
                BodyFormName(fields.BodyForm()));
    const size_t tables = fields.Hashes().Tables().Size();
    if (tables != 0)
        std::printf(", page hashes of %zu code director%s recomputed", tables,
                    tables == 1 ? "y" : "ies");
    const size_t frameTables = fields.FrameTables().Tables().Size();
    if (frameTables != 0)
        std::printf(", %zu frame search table%s recomputed", frameTables,
                    frameTables == 1 ? "" : "s");
    const size_t addendTables = fields.Addends().Tables().Size();
    if (addendTables != 0)
        std::printf(", relative addends of %zu relocation table%s recomputed", addendTables,
                    addendTables == 1 ? "" : "s");
    std::printf("\n");
    return true;
}

// A container's format and form; false when the bytes are no container this engine reads.
bool PrintContainer(const InputFile &file)
{
    vxpatch::ByteSource header;
    header.Init(file.Data(), file.Length());
    uint32_t magic = 0, checksum = 0, directive = 0;
    if (!header.ReadVarint(&magic) || magic != vxpatch::kContainerMagic
        || !header.ReadVarint(&checksum) || !header.ReadVarint(&directive))
        return false;
    switch (directive) {
    case vxpatch::ContainerPlain:
        std::printf("container, format 1, plain\n");
        return true;
    case vxpatch::ContainerExecutableAware:
    case vxpatch::ContainerExecutableAwareFormat2:
        std::printf("container, format %u, executable-aware\n",
                    directive == vxpatch::ContainerExecutableAware ? 1u : 2u);
        return true;
    case vxpatch::ContainerBranchConverted:
        std::printf("container, format 2, executable-aware, branch-converted\n");
        return true;
    default:
        return false;
    }
}

} // namespace

// Names the format of a patch or container; otherwise lists the executable images the engine
// recognises in the file, as the executable-aware container would store them: one line each
// with kind, offset, length and the first format that carries the kind.
int RunInfo(const Arguments &arguments)
{
    const std::string &path = arguments.Operand(0);
    InputFile file;
    std::string error;
    if (!file.Open(path, &error)) {
        ReportFailure("info", error);
        return ExitFailure;
    }
    if (PrintPatch(file) || PrintContainer(file))
        return ExitOk;
    vxpatch::GrowableArray<vxpatch::ExecutableElement> elements;
    if (file.Length() != 0
        && !vxpatch::FindExecutableElements(file.Data(), file.Length(), vxpatch::kNewestFormat,
                                            &elements)) {
        ReportFailure("info", "cannot read " + Quoted(path) + ": out of memory");
        return ExitFailure;
    }
    for (const vxpatch::ExecutableElement &element : elements) {
        vxpatch::PatchFormat first = vxpatch::PatchFormat::One;
        vxpatch::FirstFormatOfKind(element.type, &first);
        std::printf("%s %zu %zu format %u\n", vxpatch::ExecutableTypeName(element.type),
                    element.offset, element.length, Number(first));
    }
    if (elements.Empty())
        std::printf("no executable\n");
    return ExitOk;
}

} // namespace vxtool
