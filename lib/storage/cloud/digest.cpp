/*
 * SHA-256 and HMAC-SHA-256 over OpenSSL's one-shot calls, plus lower-case hexadecimal text of
 * bytes, which the S3 client uses for payload hashes in request signing.
 */
#include "storage/cloud/digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

namespace quarn::utl {

Sha256_digest sha256(const void* data, size_t size) {
  Sha256_digest out{};
  SHA256(static_cast<const unsigned char*>(data), size, out.data());
  return out;
}

Sha256_digest hmac_sha256(std::string_view key, std::string_view message) {
  Sha256_digest out{};
  unsigned int length = 0;
  // HMAC writes the 32-byte result into out; length is required by the call and not read
  // afterwards.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length);
  return out;
}

std::string to_hex(const uint8_t* bytes, size_t size) {
  static constexpr char k_digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    // Each byte gives two digits, high nibble first: 0x3a becomes "3a".
    out[2 * i] = k_digits[bytes[i] >> 4];
    out[2 * i + 1] = k_digits[bytes[i] & 15];
  }
  return out;
}

}  // namespace quarn::utl
