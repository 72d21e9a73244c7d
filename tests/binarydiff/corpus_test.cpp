// Round trips over real executables of consecutive releases (bench/corpus/fetch). The corpus
// is large and downloaded on demand, so without it these cases are skipped. The stored form
// is used: it exercises all of the matching and the whole control loop, while compressing
// would only add time (the compressed forms are covered by the smaller round trips).
#include "diffbuilder.h"
#include "support/corpuspairs.h"

#include "vxpatch/binarydiff/binarydiff.h"
#include "vxpatch/binarydiff/make/binarydiffmaker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace binarydifftest {
namespace {

std::filesystem::path corpusDir()
{
    if (const char *dir = std::getenv("VX_CORPUS_DIR"))
        return dir;
    const char *home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".cache/voxtrel-corpus/files";
}

Bytes readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using vxtest::CorpusPair;

class CorpusRoundTrip : public ::testing::TestWithParam<CorpusPair> {};

TEST_P(CorpusRoundTrip, DiffThenPatchGivesTheNewFile)
{
    const auto oldPath = corpusDir() / GetParam().oldName;
    const auto newPath = corpusDir() / GetParam().newName;
    if (!std::filesystem::exists(oldPath) || !std::filesystem::exists(newPath))
        GTEST_SKIP() << "corpus not fetched (bench/corpus/fetch)";
    const Bytes oldBytes = readFile(oldPath);
    const Bytes newBytes = readFile(newPath);
    vxpatch::ByteSink diff;
    ASSERT_TRUE(vxpatch::MakeBinaryDiff(oldBytes.data(), oldBytes.size(), newBytes.data(),
                                        newBytes.size(), vxpatch::BinaryDiffStored, true,
                                        &diff));
    const ApplyResult result = applyDiff(oldBytes, bytesOf(diff), true);
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.output == newBytes);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusRoundTrip, ::testing::ValuesIn(vxtest::CorpusPairs()),
                         [](const auto &info) { return vxtest::CorpusTestName(info.param); });

} // namespace
} // namespace binarydifftest
