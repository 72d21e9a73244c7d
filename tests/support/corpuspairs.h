// The corpus pairs of bench/corpus/pairs, read by the corpus tests so that they round-trip
// exactly the pairs the bench tables report, new families included, without a second list
// to keep in step.
#pragma once

#include <string>
#include <vector>

namespace vxtest {

struct CorpusPair {
    std::string name;
    std::string kind; // "point" or "minor"
    std::string oldName;
    std::string newName;
};

// Empty when the list cannot be read, which leaves a parameterised suite uninstantiated and
// so fails the run. A line that is not four fields has an empty `newName`.
std::vector<CorpusPair> CorpusPairs();

// The pair's name as a test name: letters and digits, everything else '_'.
std::string CorpusTestName(const CorpusPair &pair);

} // namespace vxtest
