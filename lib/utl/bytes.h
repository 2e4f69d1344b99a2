#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace quarn::utl {

// True when `size` bytes from `offset` lie inside `total` bytes; subtracts, so nothing wraps.
// Every reader of outside bytes checks its ranges with this before it reads.
constexpr bool fits(uint64_t offset, uint64_t size, uint64_t total) {
  return offset <= total && size <= total - offset;
}

// A value stored in little-endian order at `at`, which need not be aligned. Every platform we
// build for is little-endian, so this is a plain copy.
template <class T>
  requires std::is_trivially_copyable_v<T>
T load_le(const void* at) {
  T v;
  std::memcpy(&v, at, sizeof v);
  return v;
}

// Stores `v` in little-endian order at `at`, which need not be aligned.
template <class T>
  requires std::is_trivially_copyable_v<T>
void store_le(void* at, T v) {
  std::memcpy(at, &v, sizeof v);
}

}  // namespace quarn::utl
