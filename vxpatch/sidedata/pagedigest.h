// The digests a code signature keeps of each page of the code it signs, computed by the
// applier to restore hashes that a patch leaves out. The applier carries no crypto library,
// and none is needed: these digests only reproduce bytes the maker already checked, the
// patch's target checksum still decides whether the result is the file it should be.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vxpatch {

enum class PageDigest : uint8_t {
    Sha1 = 1,            // 20 bytes
    Sha256 = 2,          // 32 bytes
    Sha256Truncated = 3, // the first 20 bytes of SHA-256
};

constexpr size_t kMaxPageDigestSize = 32;

// The digest a code signature's hash type number names; false for a type the engine does not
// compute.
bool PageDigestOfType(uint32_t type, PageDigest *digest);
size_t PageDigestSize(PageDigest digest);

// Writes PageDigestSize(digest) bytes to `out`.
void ComputePageDigest(PageDigest digest, const uint8_t *data, size_t size, uint8_t *out);

void ComputeSha1(const uint8_t *data, size_t size, uint8_t out[20]);
void ComputeSha256(const uint8_t *data, size_t size, uint8_t out[32]);

} // namespace vxpatch
