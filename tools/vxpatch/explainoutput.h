// What `vxpatch explain` prints: the maker's report and the breakdown of the patch, as a
// table for a reader or as JSON for scripts (the bench tables are made from it). Both show
// the same figures; the JSON keys are what scripts rely on, so they only ever grow.
#pragma once

#include "vxpatch/ensemble/make/ensemblemaker.h"
#include "vxpatch/ensemble/make/patchbreakdown.h"

#include <cstdio>
#include <string>

namespace vxtool {

struct Explanation {
    std::string oldPath, newPath;
    size_t oldSize = 0, newSize = 0;
    const vxpatch::MakeReport *report = nullptr;
    const vxpatch::PatchBreakdown *breakdown = nullptr;
};

void PrintExplanationTable(const Explanation &explanation, std::FILE *out);
void PrintExplanationJson(const Explanation &explanation, std::FILE *out);

} // namespace vxtool
