#include "corpuspairs.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace vxtest {

std::vector<CorpusPair> CorpusPairs()
{
    std::ifstream in(VX_SOURCE_DIR "/bench/corpus/pairs");
    std::vector<CorpusPair> pairs;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        CorpusPair pair;
        std::string more;
        // A line missing a field, or with one too many, keeps its fields apart from the rest
        // empty, for the list's own test to find.
        if (!(fields >> pair.name >> pair.kind >> pair.oldName >> pair.newName) || fields >> more)
            pair.newName.clear();
        pairs.push_back(pair);
    }
    return pairs;
}

std::string CorpusTestName(const CorpusPair &pair)
{
    std::string name = pair.name;
    for (char &c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

} // namespace vxtest
