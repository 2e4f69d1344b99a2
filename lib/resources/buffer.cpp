/*
 * Owns or wraps byte blocks and hands out views of them. A Buffer frees its data by ownership:
 * arrays with delete[], aligned blocks with free, wrapped memory not at all. The make_ helpers
 * return views over a whole block that keep it alive through a shared pointer. legacy_view carves
 * a range-checked typed view out of an existing block, copying only when the start is misaligned.
 */
#include "resources/buffer.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quarn::utl {

Buffer::Buffer(const void* source, int64_t n, int32_t kind, int32_t alignment)
    : data(static_cast<char*>(const_cast<void*>(source))), size(n), ownership(kind) {
  assert(n >= 0 && alignment >= 0);
  // A not-owned buffer keeps the caller's pointer and returns before any copy.
  if (kind == k_buffer_array) {
    data = new char[static_cast<size_t>(n)];
  } else if (kind == k_buffer_aligned) {
    const int64_t align = alignment == 0 ? 16 : alignment;
    assert((align & (align - 1)) == 0);
    // aligned_alloc wants a size that is a multiple of the alignment, and some libraries
    // answer null for size 0, which must not read as an allocation failure.
    const int64_t rounded = std::max<int64_t>(align, (n + align - 1) / align * align);
    data = static_cast<char*>(std::aligned_alloc(static_cast<size_t>(align), static_cast<size_t>(rounded)));
    if (data == nullptr) throw std::bad_alloc();
  } else {
    return;
  }
  // With a null source the new block is left uninitialized.
  if (source != nullptr && n > 0) std::memcpy(data, source, static_cast<size_t>(n));
}

Buffer::~Buffer() {
  if (ownership == k_buffer_array) {
    delete[] data;
  } else if (ownership == k_buffer_aligned) {
    std::free(data);
  }
}

std::shared_ptr<Buffer> make_buffer(int64_t n) {
  assert(n >= 0);
  return std::make_shared<Buffer>(nullptr, n, k_buffer_array);
}

namespace {

Buffer_view<const char> whole_view(std::shared_ptr<Buffer> block) {
  Buffer_view<const char> v;
  v.data = block->data;
  v.size = v.capacity = block->size;
  v.buffer = std::move(block);
  return v;
}

}  // namespace

Buffer_view<const char> make_buffer_wrapping(const char* bytes, int64_t n) {
  auto block = std::make_shared<Buffer>(bytes, n, k_buffer_not_owned);
  // Nothing is copied or freed, so the caller's bytes must outlive the view.
  return whole_view(block->shared_from_this());
}

Buffer_view<const char> make_buffer_copy(const char* bytes, int64_t n) {
  return whole_view(std::make_shared<Buffer>(bytes, n, k_buffer_array));
}

Buffer_view<const char> make_byte_view_copy(const char* bytes, int64_t n) {
  auto block = make_buffer(n);
  if (n > 0) std::memcpy(block->data, bytes, static_cast<size_t>(n));
  return whole_view(std::move(block));
}

char* encoder_malloc(int64_t n) { return new char[static_cast<size_t>(n)]; }

Buffer_view<const char> adopt_encoder_output(char** block, int64_t n) {
  if (block == nullptr) return {};
  // Built without copying: the Buffer takes the array as if it had allocated it.
  auto owner = std::make_shared<Buffer>(nullptr, 0, k_buffer_not_owned);
  owner->data = *block;
  owner->size = n;
  owner->ownership = k_buffer_array;
  *block = nullptr;
  return whole_view(std::move(owner));
}

template <class T>
Buffer_view<T> legacy_view(const Buffer_view<const char>& source, int64_t offset, int64_t count, bool& ok) {
  Buffer_view<T> result;
  // After an earlier failure in a chain of calls, or with offset -1, the view is empty and ok
  // stays as it is.
  if (!ok || offset == -1) return result;
  const std::shared_ptr<Buffer>& block = source.buffer;
  const int64_t block_size = block ? block->size : 0;
  constexpr int64_t e = sizeof(T);
  // Subtractions, not offset + count * e: both come from outside bytes and may be huge.
  if (offset < 0 || count < 0 || offset > block_size || count > (block_size - offset) / e) {
    result.buffer = block;
    ok = false;
    return result;
  }
  if (block == nullptr || block->data == nullptr) {
    ok = false;
    return result;
  }
  const char* start = block->data + offset;
  // A misaligned start is copied into a fresh view instead of aliasing the block.
  if (reinterpret_cast<uintptr_t>(start) % alignof(T) != 0) {
    result = make_view<T>(count);
    if (count > 0) std::memcpy(result.data, start, static_cast<size_t>(count * e));
    return result;
  }
  // An aligned view shares ownership of the block, so it stays valid after the source view is
  // gone.
  result.buffer = block->shared_from_this();
  result.data = reinterpret_cast<T*>(const_cast<char*>(start));
  result.size = result.capacity = count;
  return result;
}

template Buffer_view<Vec3f> legacy_view(const Buffer_view<const char>&, int64_t, int64_t, bool&);
template Buffer_view<Vec2f> legacy_view(const Buffer_view<const char>&, int64_t, int64_t, bool&);
template Buffer_view<uint32_t> legacy_view(const Buffer_view<const char>&, int64_t, int64_t, bool&);
template Buffer_view<uint64_t> legacy_view(const Buffer_view<const char>&, int64_t, int64_t, bool&);
template Buffer_view<Uv_region> legacy_view(const Buffer_view<const char>&, int64_t, int64_t, bool&);

}  // namespace quarn::utl
