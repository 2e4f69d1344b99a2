/*
 * Computes MD5 digests incrementally. md5_update buffers bytes in the context's 64-byte block and
 * hashes each full block with transform, reading whole blocks straight from the caller's buffer;
 * md5_final pads the tail, appends the bit length, hashes the last one or two blocks and resets
 * the context. transform runs four rounds of sixteen steps on a copy of the state and then adds
 * the result back.
 */
#include "utl/md5.h"

#include <algorithm>
#include <cstring>

namespace quarn::utl {
namespace {

// One constant per step, indexed by the step number 0 to 63 across all four rounds.
constexpr uint32_t k_sines[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Four shift amounts per round: step j of a round uses entry Round * 4 + j % 4, so each round
// cycles through its own four.
constexpr int k_shifts[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

template <int Round>
uint32_t mix(uint32_t b, uint32_t c, uint32_t d) {
  if constexpr (Round == 0) return d ^ (b & (c ^ d));  // (b & c) | (~b & d)
  if constexpr (Round == 1) return c ^ (d & (b ^ c));  // (d & b) | (~d & c)
  if constexpr (Round == 2) return b ^ c ^ d;
  return c ^ (b | ~d);
}

// Sixteen steps of one round. Every index is a constant once the loop is unrolled, so the
// variables rotate through registers: indexing a package hashes a million names.
template <int Round>
void round16(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t (&m)[16]) {
#pragma GCC unroll 16
  for (int j = 0; j < 16; ++j) {
    const int i = Round * 16 + j;
    // Message word for step i: round 0 takes the words in order, the others step through them, so
    // step 16 takes word 1, step 32 word 5 and step 48 word 0.
    const int g = Round == 0 ? i : Round == 1 ? (5 * i + 1) % 16 : Round == 2 ? (3 * i + 5) % 16 : (7 * i) % 16;
    const uint32_t next = b + rotl(a + mix<Round>(b, c, d) + k_sines[i] + m[g], k_shifts[Round * 4 + j % 4]);
    // Sixteen steps are four whole turns of this rotation, so a, b, c and d leave the round in the
    // roles they entered with.
    a = d, d = c, c = b, b = next;
  }
}

// Reads the block byte by byte, so input at any address and on any host order works.
void transform(uint32_t state[4], const uint8_t* block) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    const uint8_t* p = block + 4 * i;
    m[i] = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  round16<0>(a, b, c, d, m);
  round16<1>(a, b, c, d, m);
  round16<2>(a, b, c, d, m);
  round16<3>(a, b, c, d, m);
  // Adding to the previous state, rather than replacing it, chains each block into the next.
  state[0] += a, state[1] += b, state[2] += c, state[3] += d;
}

}  // namespace

void md5_update(Md5_context& ctx, const void* data, size_t length) {
  if (length == 0) return;
  const auto* in = static_cast<const uint8_t*>(data);
  // count holds every byte passed in so far, so count % 64 is how many bytes wait in block: after
  // 70 bytes, 6.
  size_t used = ctx.count % 64;
  ctx.count += length;
  if (used != 0) {
    const size_t take = std::min(length, 64 - used);
    std::memcpy(ctx.block + used, in, take);
    in += take, length -= take, used += take;
    // Still short of 64 bytes: the input is all buffered and no block is ready.
    if (used < 64) return;
    transform(ctx.state, ctx.block);
  }
  for (; length >= 64; in += 64, length -= 64) transform(ctx.state, in);
  if (length != 0) std::memcpy(ctx.block, in, length);
}

void md5_final(Md5_context& ctx, Md5_digest& digest) {
  const uint64_t bits = ctx.count * 8;
  size_t used = ctx.count % 64;
  ctx.block[used++] = 0x80;
  // The 8-byte length needs bytes 56 to 63. Once the marker pushes used past 56, this block is
  // zero-filled and hashed and the length goes into a fresh block; for count 55, used becomes 56
  // and one block suffices.
  if (used > 56) {
    std::memset(ctx.block + used, 0, 64 - used);
    transform(ctx.state, ctx.block);
    used = 0;
  }
  std::memset(ctx.block + used, 0, 56 - used);
  // Bit length, least significant byte first.
  for (int i = 0; i < 8; ++i) ctx.block[56 + i] = static_cast<uint8_t>(bits >> (8 * i));
  transform(ctx.state, ctx.block);
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) digest[4 * w + i] = static_cast<uint8_t>(ctx.state[w] >> (8 * i));
  ctx = Md5_context{};
}

void md5_digest(const void* data, size_t length, Md5_digest& digest) {
  Md5_context ctx;
  md5_update(ctx, data, length);
  md5_final(ctx, digest);
}

}  // namespace quarn::utl
