// Branch conversion of arbitrary bytes as any instruction set, in any window and at any
// position: restoring must give back every byte, since a container stores nothing else of
// the file. The first three bytes choose the conversion, the window and the position.
#include "vxpatch/container/branchconversion.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    vxpatch::CodeStretch stretch;
    stretch.code = static_cast<vxpatch::BranchCode>(1 + data[0] % vxpatch::kLastBranchCode);
    stretch.windowBits = static_cast<uint8_t>(
        vxpatch::kMinWindowBits + data[1] % (vxpatch::kMaxWindowBits - vxpatch::kMinWindowBits + 1));
    const std::vector<uint8_t> file(data + 3, data + size);
    stretch.position = file.empty() ? 0 : data[2] % file.size();
    stretch.length = file.size() - stretch.position;
    std::vector<uint8_t> copy = file;
    vxpatch::ConvertBranches(copy.data(), stretch, true);
    vxpatch::ConvertBranches(copy.data(), stretch, false);
    if (copy != file)
        std::abort();
    return 0;
}
