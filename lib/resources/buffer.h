#pragma once
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "utl/vec.h"

namespace quarn::utl {

// How a Buffer releases its bytes. Values other than these behave like `not_owned`.
inline constexpr int32_t k_buffer_not_owned = 0;  // external memory, never released here
inline constexpr int32_t k_buffer_array = 1;      // released with delete[]
inline constexpr int32_t k_buffer_aligned = 2;    // released with std::free (aligned_alloc)

// A reference-counted block of bytes that knows how to release itself. Always made with
// make_shared and reached through Buffer_view, so that a view can share the block it points into.
// The bytes have no lock: one thread fills a block before it is shared; shared blocks are read only.
class Buffer : public std::enable_shared_from_this<Buffer> {
 public:
  // Owned kinds allocate `size` bytes and copy them from `source` when it is not null; an aligned
  // block is rounded up to a multiple of `alignment` (0 means 16; it must be a power of two).
  // Other kinds keep `source` as it is. Allocation failure throws std::bad_alloc.
  Buffer(const void* source, int64_t size, int32_t ownership, int32_t alignment = 0);
  ~Buffer();
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  char* data = nullptr;
  int64_t size = 0;
  int32_t ownership = k_buffer_not_owned;
};

// A typed window into a Buffer that shares its ownership. Plain value: copies share the block and
// never copy bytes. An empty view has no buffer, no data and size 0.
template <class T>
struct Buffer_view {
  std::shared_ptr<Buffer> buffer;
  T* data = nullptr;
  int64_t size = 0;      // elements
  int64_t capacity = 0;  // elements available; the factories set it equal to size

  bool empty() const { return size == 0; }
  T* begin() const { return data; }
  T* end() const { return data + size; }
  T& operator[](int64_t i) const { return data[i]; }
};

// 4 x uint16 atlas region of a texture, in units of 1/65535.
struct Uv_region {
  uint16_t u_min = 0, v_min = 0, u_max = 0, v_max = 0;
  bool operator==(const Uv_region&) const = default;
};
static_assert(sizeof(Uv_region) == 8, "uv regions are packed 8-byte elements");

// A new block of n uninitialised bytes (ownership array). n must not be negative.
std::shared_ptr<Buffer> make_buffer(int64_t n);

// A view over the caller's memory (nothing copied); the memory must outlive every view of it.
Buffer_view<const char> make_buffer_wrapping(const char* bytes, int64_t n);
// A view over a new owned copy of n bytes.
Buffer_view<const char> make_buffer_copy(const char* bytes, int64_t n);
Buffer_view<const char> make_byte_view_copy(const char* bytes, int64_t n);

// n uninitialised elements of T in a new block; size = capacity = n.
template <class T>
Buffer_view<T> make_view(int64_t n) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (n < 0 || n > INT64_MAX / static_cast<int64_t>(sizeof(T))) throw std::bad_array_new_length();
  Buffer_view<T> v;
  v.buffer = make_buffer(n * static_cast<int64_t>(sizeof(T)));
  v.data = reinterpret_cast<T*>(v.buffer->data);
  v.size = v.capacity = n;
  return v;
}
inline Buffer_view<Vec3f> make_vec3f_view(int64_t n) { return make_view<Vec3f>(n); }
inline Buffer_view<uint32_t> make_u32_view(int64_t n) { return make_view<uint32_t>(n); }
inline Buffer_view<Vec2f> make_vec2f_view(int64_t n) { return make_view<Vec2f>(n); }
inline Buffer_view<Vec3d> make_vec3d_view(int64_t n) { return make_view<Vec3d>(n); }

// Allocation function handed to the geometry encoders: n bytes as an array.
char* encoder_malloc(int64_t n);
// Takes ownership of a block from encoder_malloc without copying and clears the caller's pointer.
// A null address gives an empty view.
Buffer_view<const char> adopt_encoder_output(char** block, int64_t n);

// A window of `count` elements of T at `offset` bytes from the start of the block behind `source`
// (the whole block, not the source view). When `ok` is already false or the offset is -1
// (attribute absent) the result is empty. A window that does not fit the block, or an offset or
// count below zero, gives a view without data and clears `ok`. A window that is not aligned for T
// is copied into a fresh block so that its elements can be read in place.
template <class T>
Buffer_view<T> legacy_view(const Buffer_view<const char>& source, int64_t offset, int64_t count, bool& ok);

extern template Buffer_view<Vec3f> legacy_view(const Buffer_view<const char>&, int64_t, int64_t, bool&);
extern template Buffer_view<Vec2f> legacy_view(const Buffer_view<const char>&, int64_t, int64_t, bool&);
extern template Buffer_view<uint32_t> legacy_view(const Buffer_view<const char>&, int64_t, int64_t, bool&);
extern template Buffer_view<uint64_t> legacy_view(const Buffer_view<const char>&, int64_t, int64_t, bool&);
extern template Buffer_view<Uv_region> legacy_view(const Buffer_view<const char>&, int64_t, int64_t, bool&);

inline Buffer_view<Vec3f> legacy_view12(const Buffer_view<const char>& s, int64_t offset, int64_t count, bool& ok) {
  return legacy_view<Vec3f>(s, offset, count, ok);
}
inline Buffer_view<Vec2f> legacy_view8(const Buffer_view<const char>& s, int64_t offset, int64_t count, bool& ok) {
  return legacy_view<Vec2f>(s, offset, count, ok);
}
inline Buffer_view<uint32_t> legacy_view4(const Buffer_view<const char>& s, int64_t offset, int64_t count, bool& ok) {
  return legacy_view<uint32_t>(s, offset, count, ok);
}

}  // namespace quarn::utl
