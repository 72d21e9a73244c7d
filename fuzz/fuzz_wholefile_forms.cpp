// The whole-file forms of format-2 patches from arbitrary bytes, against a fixed old file:
// bit 0 of the first byte picks the form (copies or rewrite), the rest is the form's body.
// Whatever the bytes, each form reads only inside the old file and the body, and a copies
// body never makes more bytes than it claims the new file has.
#include "vxpatch/ensemble/copiesform.h"
#include "vxpatch/ensemble/rewriteform.h"

#include <cstdlib>
#include <vector>

namespace {

// The same old file as the binary diff targets'.
const std::vector<uint8_t> &OldFile()
{
    static const std::vector<uint8_t> old = [] {
        std::vector<uint8_t> bytes(4096);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 3));
        return bytes;
    }();
    return old;
}

// The new size a copies body claims, if it can be read.
bool ClaimedSize(const uint8_t *data, size_t size, uint32_t *claimed)
{
    vxpatch::ByteSource body;
    body.Init(data, size);
    uint8_t method = 0;
    return body.ReadBytes(&method, 1) && method == vxpatch::CopiesStored
           && body.ReadVarint(claimed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<uint8_t> &old = OldFile();
    vxpatch::ByteSource body;
    body.Init(data + 1, size - 1);
    vxpatch::ByteSink result;
    if ((data[0] & 1) == 0) {
        uint32_t claimed = 0;
        if (vxpatch::ApplyCopiesForm(old.data(), old.size(), &body, &result) == vxpatch::StatusOk
            && ClaimedSize(data + 1, size - 1, &claimed) && result.Size() != claimed)
            std::abort();
    } else {
        vxpatch::ApplyRewriteForm(old.data(), old.size(), &body, &result);
    }
    return 0;
}
