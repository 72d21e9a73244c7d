// SHA-1 and SHA-256: both pad the message to 64-byte blocks the same way and differ only in
// the state and the compression of a block, so one driver feeds either.
#include "vxpatch/sidedata/pagedigest.h"

#include <cstring>

namespace vxpatch {

namespace {

// Rotates the 32 bits right by `count`, which must lie from 1 to 31 since a shift by 32 is
// undefined; every call below passes a constant in that range.
inline uint32_t RotateRight(uint32_t value, int count)
{
    return (value >> count) | (value << (32 - count));
}

// Reads four bytes as one word, most significant first, which is how both digests take the
// message.
inline uint32_t ReadBE32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
           | (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Writes a word most significant byte first, for the length field and for the digest.
inline void WriteBE32(uint32_t value, uint8_t *p)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// The 64 round constants of SHA-256, one added in each round, in order.
const uint32_t kSha256Rounds[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2,
};

void Sha256Block(uint32_t state[8], const uint8_t *block)
{
    // Message schedule: the block's 16 words, then 48 more, each mixed from four earlier ones.
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = ReadBE32(block + 4 * i);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = RotateRight(w[i - 15], 7) ^ RotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = RotateRight(w[i - 2], 17) ^ RotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    // Working copies of the state; the block's result is added back into the state at the end, so
    // the chain carries from block to block.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t t1 = h + (RotateRight(e, 6) ^ RotateRight(e, 11) ^ RotateRight(e, 25))
                            + ((e & f) ^ (~e & g)) + kSha256Rounds[i] + w[i];
        const uint32_t t2 = (RotateRight(a, 2) ^ RotateRight(a, 13) ^ RotateRight(a, 22))
                            + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

void Sha1Block(uint32_t state[5], const uint8_t *block)
{
    // SHA-1's schedule has 80 words; a right rotation by 31 is the left rotation by one that the
    // standard uses.
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = ReadBE32(block + 4 * i);
    for (int i = 16; i < 80; ++i)
        w[i] = RotateRight(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 31);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Four stages of 20 rounds each choose their own mixing function and constant.
    for (int i = 0; i < 80; ++i) {
        uint32_t f = 0, k = 0;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        // Right rotations by 27 and by 2 give the left rotations by 5 and by 30.
        const uint32_t t = RotateRight(a, 27) + f + e + k + w[i];
        e = d;
        d = c;
        c = RotateRight(b, 2);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

// Runs `block` over the message and its padding: a 1 bit, zeros, the bit length big-endian.
template <typename Block>
void Digest(const uint8_t *data, size_t size, uint32_t *state, size_t words, Block block,
            uint8_t *out)
{
    // All whole 64-byte blocks are fed from the message itself; only the last partial block is
    // copied.
    size_t whole = size / 64 * 64;
    for (size_t offset = 0; offset < whole; offset += 64)
        block(state, data + offset);
    uint8_t tail[128] = {};
    const size_t rest = size - whole;
    // An empty remainder copies nothing, so `data` may be null when `size` is 0.
    if (rest)
        std::memcpy(tail, data + whole, rest);
    tail[rest] = 0x80;
    // The 8-byte length must fit after the 0x80 byte: a remainder of 36 bytes (size 100) leaves
    // one padded block, while 56 or more (size 120) spills into a second block, with the length in
    // bytes 120 to 127.
    const size_t tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = static_cast<uint64_t>(size) * 8;
    WriteBE32(static_cast<uint32_t>(bits >> 32), tail + tailSize - 8);
    WriteBE32(static_cast<uint32_t>(bits), tail + tailSize - 4);
    for (size_t offset = 0; offset < tailSize; offset += 64)
        block(state, tail + offset);
    // The digest is the first `words` state words, big-endian: 8 words for SHA-256's 32 bytes, 5
    // for SHA-1's 20.
    for (size_t i = 0; i < words; ++i)
        WriteBE32(state[i], out + 4 * i);
}

} // namespace

void ComputeSha256(const uint8_t *data, size_t size, uint8_t out[32])
{
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    Digest(data, size, state, 8, Sha256Block, out);
}

void ComputeSha1(const uint8_t *data, size_t size, uint8_t out[20])
{
    uint32_t state[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    Digest(data, size, state, 5, Sha1Block, out);
}

} // namespace vxpatch
