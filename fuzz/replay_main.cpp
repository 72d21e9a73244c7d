// Replays fuzz inputs without libFuzzer, so that every input that once found a fault, and
// the real inputs each target keeps, run under ctest in every build. Arguments are files or
// folders of files. A missing argument or a folder without inputs is a failure: a replay
// that runs nothing would pass whatever the target does.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool replayFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    return true;
}

// Inputs replayed from `argument`, or -1 when it names nothing readable.
long replayArgument(const std::filesystem::path &argument)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::is_regular_file(argument, error))
        return replayFile(argument) ? 1 : -1;
    if (!fs::is_directory(argument, error))
        return -1;
    long count = 0;
    for (const auto &entry : fs::directory_iterator(argument, error)) {
        if (!entry.is_regular_file())
            continue;
        if (!replayFile(entry.path()))
            return -1;
        ++count;
    }
    return error ? -1 : count;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    long total = 0;
    for (int i = 1; i < argc; ++i) {
        const long count = replayArgument(argv[i]);
        if (count <= 0) {
            std::fprintf(stderr, "%s: %s\n", argv[i],
                         count < 0 ? "no such file or folder" : "holds no inputs");
            return 1;
        }
        total += count;
    }
    std::printf("replayed %ld inputs\n", total);
    return 0;
}
