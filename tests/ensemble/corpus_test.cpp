// Make then apply over real executables of consecutive releases (bench/corpus/fetch). A pair
// takes minutes on a loaded machine, so these cases run only when VX_CORPUS_DIR names the
// corpus (bench/patches verifies the same round trips).
#include "patchbuilder.h"
#include "support/corpuspairs.h"

#include "vxpatch/ensemble/make/ensemblemaker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

using namespace vxtest;

namespace {

std::filesystem::path CorpusDir()
{
    const char *dir = std::getenv("VX_CORPUS_DIR");
    return dir ? dir : "";
}

class EnsembleCorpusTest : public ::testing::TestWithParam<CorpusPair> {};

TEST_P(EnsembleCorpusTest, RoundTripsAsElements)
{
    const std::filesystem::path oldPath = CorpusDir() / GetParam().oldName;
    const std::filesystem::path newPath = CorpusDir() / GetParam().newName;
    if (CorpusDir().empty() || !std::filesystem::exists(oldPath)
        || !std::filesystem::exists(newPath))
        GTEST_SKIP() << "set VX_CORPUS_DIR to a fetched corpus (bench/corpus/fetch)";
    const Bytes oldFile = ReadFile(oldPath.string()), newFile = ReadFile(newPath.string());
    vxpatch::ByteSink patch;
    vxpatch::MakeReport report;
    ASSERT_EQ(vxpatch::StatusOk,
              vxpatch::MakeEnsemblePatch(oldFile.data(), oldFile.size(), newFile.data(),
                                         newFile.size(), &patch, nullptr, &report));
    Bytes result;
    ASSERT_EQ(vxpatch::StatusOk,
              ApplyInMemory(oldFile, Bytes(patch.Data(), patch.Data() + patch.Size()), &result));
    EXPECT_TRUE(result == newFile);
}

// A pair the list cannot name properly would drop out of the benches and these tests alike.
TEST(CorpusListTest, EveryLineNamesAPairOfAKind)
{
    std::set<std::string> names;
    for (const CorpusPair &pair : CorpusPairs()) {
        EXPECT_TRUE(pair.kind == "point" || pair.kind == "minor") << pair.name;
        EXPECT_FALSE(pair.oldName.empty() || pair.newName.empty()) << pair.name;
        EXPECT_NE(pair.oldName, pair.newName) << pair.name;
        EXPECT_TRUE(names.insert(pair.name).second) << pair.name << " twice";
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, EnsembleCorpusTest, ::testing::ValuesIn(CorpusPairs()),
                         [](const auto &info) { return CorpusTestName(info.param); });

} // namespace
