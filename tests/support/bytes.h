#pragma once
// Fixed-width fields written into a byte string (std::string or std::vector of bytes) in host
// order: every format the fixtures build by hand is little-endian, and so must the host be.
#include <bit>
#include <cstddef>
#include <cstring>

namespace quarn::testgen {

static_assert(std::endian::native == std::endian::little, "fixtures copy fields in host order");

template <class T, class Bytes>
void put(Bytes& b, T v) {
  const size_t at = b.size();
  b.resize(at + sizeof(T));
  std::memcpy(b.data() + at, &v, sizeof(T));
}

// Overwrites sizeof(T) bytes at `at`, which the caller has already written.
template <class T, class Bytes>
void patch(Bytes& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof(T));
}

}  // namespace quarn::testgen
