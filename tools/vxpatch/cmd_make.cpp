/*
 * Makes an ensemble patch in memory from the old and new files, writes it over the output path,
 * and prints a one-line summary from the maker's report. MakePhases passes each step name the
 * maker reports on to the progress line, which lives only while the maker runs.
 */
#include "command.h"
#include "formatoption.h"
#include "inputfile.h"
#include "progressline.h"
#include "toollog.h"

#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/streams/wholefile.h"

#include <cerrno>
#include <cstdio>

namespace vxtool {

namespace {

// The maker's steps as phases of the progress line.
class MakePhases : public vxpatch::MakeProgress {
public:
    explicit MakePhases(ProgressLine *line) : m_Line(line) {}
    void Report(const char *step) override { m_Line->Phase(step); }

private:
    // Not owned; in RunMake the progress line is declared just before the adapter in the same
    // block.
    ProgressLine *m_Line;
};

} // namespace

int RunMake(const Arguments &arguments)
{
    vxpatch::MakeOptions options;
    // A bad format option ends the command through BadFormatOption before any file is opened.
    options.alwaysUseElements = arguments.Has("--keep-elements");
    if (!FormatOption(arguments, &options.format))
        return BadFormatOption("make", arguments);
    const std::string &oldPath = arguments.Operand(0), &newPath = arguments.Operand(1);
    InputFile oldFile, newFile;
    std::string error;
    if (!oldFile.Open(oldPath, &error) || !newFile.Open(newPath, &error)) {
        ReportFailure("make", error);
        return ExitFailure;
    }
    // The updater maps the old file before applying, and an empty file cannot be mapped.
    if (oldFile.Length() == 0) {
        ReportFailure("make", Quoted(oldPath) + " is empty; ship the new file instead of a patch");
        return ExitFailure;
    }
    // The whole patch is built in memory and written only after the maker succeeds, so a failed
    // make leaves the output path untouched.
    vxpatch::ByteSink patch;
    vxpatch::MakeReport report;
    vxpatch::Status status;
    {
        // The progress total is the old and new sizes added together, and the line ends with this
        // block, before any failure or summary is printed.
        ProgressLine line("make", "starting", oldFile.Length() + newFile.Length());
        MakePhases progress(&line);
        status = vxpatch::MakeEnsemblePatch(oldFile.Data(), oldFile.Length(), newFile.Data(),
                                            newFile.Length(), &patch, &progress, &report,
                                            options);
    }
    if (status != vxpatch::StatusOk) {
        ReportFailure("make", "cannot make a patch from " + Quoted(oldPath) + " to "
                                  + Quoted(newPath) + ": " + vxpatch::StatusDescription(status));
        return ExitFailure;
    }
    if (!vxpatch::ReplaceWholeFile(arguments.Operand(2).c_str(), patch.Data(), patch.Size())) {
        // errno is read right after the failed write, before any other call can change it.
        ReportFailure("make", CannotWrite(arguments.Operand(2), errno));
        return ExitFailure;
    }
    // Example: a 4096-byte patch with 3 elements and 120 of 150 labels aligned prints "4096 bytes,
    // 3 element(s), 120 of 150 labels aligned".
    std::printf("%zu bytes, %zu element(s), %zu of %zu labels aligned", patch.Size(),
                report.elements, report.alignedLabels, report.labels);
    // The mended count is added only when at least one element was kept inexactly.
    if (report.inexactElements != 0)
        std::printf(", %zu element(s) mended by the final diff", report.inexactElements);
    std::printf("\n");
    return ExitOk;
}

} // namespace vxtool
