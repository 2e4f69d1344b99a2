#pragma once
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "utl/md5.h"

namespace quarn::utl::detail {

static_assert(std::endian::native == std::endian::little, "zip fields are copied as host integers");

inline constexpr uint32_t k_local_signature = 0x04034b50;
inline constexpr uint32_t k_central_signature = 0x02014b50;
inline constexpr uint32_t k_end_signature = 0x06054b50;
inline constexpr uint32_t k_zip64_end_signature = 0x06064b50;
inline constexpr uint32_t k_zip64_locator_signature = 0x07064b50;
inline constexpr uint64_t k_local_header_size = 30;
inline constexpr uint64_t k_central_header_size = 46;
inline constexpr uint64_t k_end_size = 22;
inline constexpr uint64_t k_zip64_end_size = 56;
inline constexpr uint64_t k_zip64_locator_size = 20;
inline constexpr uint32_t k_zip64_marker = 0xFFFFFFFF;
inline constexpr uint16_t k_zip_version = 45;
inline constexpr char k_hash_index_name[] = "@specialIndexFileHASH128@";

// One record of the hash index: MD5 of the normalised entry name and its local-header offset.
struct Index_record {
  Md5_digest digest;
  uint64_t offset;
};
static_assert(sizeof(Index_record) == 24, "stored as 24 packed bytes");
inline constexpr uint64_t k_index_record_size = 24;

// The order of the stored index: the digest as two little-endian 64-bit words, low bytes first.
// Not the byte-wise order; readers binary-search on exactly this.
struct Digest_key {
  uint64_t lo, hi;
  auto operator<=>(const Digest_key&) const = default;
};
inline Digest_key digest_key(const uint8_t* digest) {
  Digest_key k;
  std::memcpy(&k.lo, digest, 8);
  std::memcpy(&k.hi, digest + 8, 8);
  return k;
}

// True when [offset, offset + size) lies inside `total` bytes; subtracts so nothing wraps.
constexpr bool fits(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

template <class T>
T load_le(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
void store_le(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

}  // namespace quarn::utl::detail
