/*
 * Makes a patch in memory from the old and new files with the same options as make, breaks the
 * finished patch down into its parts, and prints the maker's report and that breakdown as a table
 * or, with --json, as JSON. ExplainPhases passes the maker's step names on to the progress line,
 * and one last "measure" phase covers the breakdown.
 */
#include "command.h"
#include "formatoption.h"
#include "explainoutput.h"
#include "inputfile.h"
#include "progressline.h"
#include "toollog.h"

#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/ensemble/make/patchbreakdown.h"

#include <cstdio>

namespace vxtool {

namespace {

class ExplainPhases : public vxpatch::MakeProgress {
public:
    explicit ExplainPhases(ProgressLine *line) : m_Line(line) {}
    void Report(const char *step) override { m_Line->Phase(step); }

private:
    // Not owned; in RunExplain the progress line is declared before this adapter in the same
    // block, so it lives longer than the adapter.
    ProgressLine *m_Line;
};

} // namespace

// Makes the patch `make` would make, then tells where its bytes went and why the maker
// kept or left each element; writes nothing.
int RunExplain(const Arguments &arguments)
{
    vxpatch::MakeOptions options;
    options.alwaysUseElements = arguments.Has("--keep-elements");
    if (!FormatOption(arguments, &options.format))
        return BadFormatOption("explain", arguments);
    Explanation explanation;
    explanation.oldPath = arguments.Operand(0);
    explanation.newPath = arguments.Operand(1);
    InputFile oldFile, newFile;
    std::string error;
    if (!oldFile.Open(explanation.oldPath, &error) || !newFile.Open(explanation.newPath, &error)) {
        ReportFailure("explain", error);
        return ExitFailure;
    }
    // An empty old file is refused before any work, just as make refuses it.
    if (oldFile.Length() == 0) {
        ReportFailure("explain", Quoted(explanation.oldPath) + " is empty; no patch is made from it");
        return ExitFailure;
    }
    vxpatch::ByteSink patch;
    vxpatch::MakeReport report;
    vxpatch::PatchBreakdown breakdown;
    vxpatch::Status status;
    {
        // The braces end the progress line and its adapter before a failure is reported or
        // anything is printed.
        ProgressLine line("explain", "starting", oldFile.Length() + newFile.Length());
        ExplainPhases progress(&line);
        status = vxpatch::MakeEnsemblePatch(oldFile.Data(), oldFile.Length(), newFile.Data(),
                                            newFile.Length(), &patch, &progress, &report, options);
        // The breakdown reads the finished patch bytes and the maker's report, so it runs only
        // when making succeeded.
        if (status == vxpatch::StatusOk) {
            line.Phase("measure");
            status = vxpatch::BreakDownPatch(patch.Data(), patch.Size(), report, &breakdown);
        }
    }
    // The status may come from the maker or from the breakdown; either way the message names both
    // files.
    if (status != vxpatch::StatusOk) {
        ReportFailure("explain", "cannot explain a patch from " + Quoted(explanation.oldPath) + " to "
                                     + Quoted(explanation.newPath) + ": "
                                     + vxpatch::StatusDescription(status));
        return ExitFailure;
    }
    explanation.oldSize = oldFile.Length();
    explanation.newSize = newFile.Length();
    // These point at locals of this function, and the explanation is used only by the printing
    // call below.
    explanation.report = &report;
    explanation.breakdown = &breakdown;
    if (arguments.Has("--json"))
        PrintExplanationJson(explanation, stdout);
    else
        PrintExplanationTable(explanation, stdout);
    return ExitOk;
}

} // namespace vxtool
