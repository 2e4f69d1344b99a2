#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::utl {

using Sha256_digest = std::array<uint8_t, 32>;

// SHA-256 of `size` bytes.
Sha256_digest sha256(const void* data, size_t size);
// HMAC-SHA-256 of `message` under `key` (both raw bytes).
Sha256_digest hmac_sha256(std::string_view key, std::string_view message);
// Lower-case hexadecimal digits of the bytes.
std::string to_hex(const uint8_t* bytes, size_t size);
inline std::string to_hex(const Sha256_digest& d) { return to_hex(d.data(), d.size()); }
inline std::string_view as_text(const Sha256_digest& d) {
  return {reinterpret_cast<const char*>(d.data()), d.size()};
}

}  // namespace quarn::utl
