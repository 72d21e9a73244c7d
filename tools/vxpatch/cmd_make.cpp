#include "command.h"
#include "progressline.h"
#include "toollog.h"

#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/streams/mappedfile.h"
#include "vxpatch/streams/wholefile.h"

#include <cstdio>
#include <sys/stat.h>

namespace vxtool {

namespace {

// The maker's steps as phases of the progress line.
class MakePhases : public vxpatch::MakeProgress {
public:
    explicit MakePhases(ProgressLine *line) : m_Line(line) {}
    void Report(const char *step) override { m_Line->Phase(step); }

private:
    ProgressLine *m_Line;
};

// Maps `path`; an empty file is fine here (it cannot be mapped, but it can be made into).
bool OpenInput(const std::string &path, vxpatch::MappedFile *file, bool *empty)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    *empty = info.st_size == 0;
    return *empty || file->Open(path.c_str());
}

} // namespace

int RunMake(const Arguments &arguments)
{
    const std::string &oldPath = arguments.Operand(0), &newPath = arguments.Operand(1);
    vxpatch::MappedFile oldFile, newFile;
    bool oldEmpty = false, newEmpty = false;
    if (!OpenInput(oldPath, &oldFile, &oldEmpty) || !OpenInput(newPath, &newFile, &newEmpty)) {
        ReportFailure("make", "cannot read " + (oldFile.IsValid() || oldEmpty ? newPath : oldPath));
        return ExitFailure;
    }
    // The updater maps the old file before applying, and an empty file cannot be mapped.
    if (oldEmpty) {
        ReportFailure("make", oldPath + " is empty; ship the new file instead of a patch");
        return ExitFailure;
    }
    vxpatch::ByteSink patch;
    vxpatch::MakeReport report;
    vxpatch::MakeOptions options;
    options.alwaysUseElements = arguments.Has("--keep-elements");
    vxpatch::Status status;
    {
        ProgressLine line("make", "starting", oldFile.Length() + newFile.Length());
        MakePhases progress(&line);
        status = vxpatch::MakeEnsemblePatch(oldFile.Data(), oldFile.Length(), newFile.Data(),
                                            newFile.Length(), &patch, &progress, &report,
                                            options);
    }
    if (status != vxpatch::StatusOk) {
        ReportFailure("make", std::string("could not make a patch (")
                                  + vxpatch::StatusName(status) + ")");
        return ExitFailure;
    }
    if (!vxpatch::ReplaceWholeFile(arguments.Operand(2).c_str(), patch.Data(), patch.Size())) {
        ReportFailure("make", "cannot write " + arguments.Operand(2));
        return ExitFailure;
    }
    std::printf("%zu bytes, %zu element(s), %zu of %zu labels aligned", patch.Size(),
                report.elements, report.alignedLabels, report.labels);
    if (report.inexactElements != 0)
        std::printf(", %zu element(s) mended by the final diff", report.inexactElements);
    std::printf("\n");
    return ExitOk;
}

} // namespace vxtool
