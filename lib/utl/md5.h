#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace quarn::utl {

using Md5_digest = std::array<uint8_t, 16>;

// RFC 1321 state: hash pieces with md5_update, then md5_final (which resets the context).
struct Md5_context {
  uint32_t state[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
  uint64_t count = 0;  // bytes hashed so far
  uint8_t block[64] = {};
};

void md5_update(Md5_context& ctx, const void* data, size_t length);
void md5_final(Md5_context& ctx, Md5_digest& digest);
void md5_digest(const void* data, size_t length, Md5_digest& digest);

}  // namespace quarn::utl
