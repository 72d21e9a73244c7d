/*
 * Maps signature hash type numbers to digests and computes a page's digest with SHA-1 or SHA-256.
 */
#include "vxpatch/sidedata/pagedigest.h"

#include <cstring>

namespace vxpatch {

bool PageDigestOfType(uint32_t type, PageDigest *digest)
{
    // The accepted types are the enum's contiguous range, 1 to 3.
    if (type < static_cast<uint32_t>(PageDigest::Sha1)
        || type > static_cast<uint32_t>(PageDigest::Sha256Truncated))
        return false;
    *digest = static_cast<PageDigest>(type);
    return true;
}

size_t PageDigestSize(PageDigest digest)
{
    return digest == PageDigest::Sha256 ? 32 : 20;
}

void ComputePageDigest(PageDigest digest, const uint8_t *data, size_t size, uint8_t *out)
{
    if (digest == PageDigest::Sha1) {
        ComputeSha1(data, size, out);
        return;
    }
    // SHA-256 always goes through a full buffer, and the truncated kind copies only its first 20
    // bytes.
    uint8_t full[32];
    ComputeSha256(data, size, full);
    std::memcpy(out, full, PageDigestSize(digest));
}

} // namespace vxpatch
