#include "utl/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdlib>
#include <new>

namespace quarn::utl {

void Gzip_context::Buffers::reserve(size_t bytes) {
  const size_t chunks = bytes / sizeof(Chunk) + (bytes % sizeof(Chunk) != 0);
  if (chunks > chunks_.size()) chunks_.resize(chunks);
}

namespace {

constexpr int k_level = 7;
constexpr int k_gzip_window_bits = 31;  // 15-bit window with the gzip wrapper
constexpr int k_mem_level = 8;
constexpr size_t k_min_step = 4096;
constexpr uint64_t k_align = 16;

// State of one compression's bump allocator over a Buffers object.
struct Zlib_arena {
  Gzip_context::Buffers* buffers = nullptr;
  std::byte* start = nullptr;
  std::byte* cursor = nullptr;
  std::byte* limit = nullptr;
  uint64_t overflow = 0;  // bytes (rounded) that had to come from the heap
};

uint64_t round_up(uint64_t n) { return (n + k_align - 1) / k_align * k_align; }

voidpf zlib_arena_alloc(voidpf opaque, uInt items, uInt size) {
  auto* arena = static_cast<Zlib_arena*>(opaque);
  const uint64_t n = round_up(uint64_t{items} * size);
  if (arena->cursor != nullptr && n <= static_cast<uint64_t>(arena->limit - arena->cursor)) {
    std::byte* block = arena->cursor;
    arena->cursor += n;
    return block;
  }
  arena->overflow += n;
  // zlib frees through zlib_arena_free, which hands heap blocks to free(); malloc's blocks are
  // aligned for any type, as zlib needs.
  return std::malloc(static_cast<size_t>(n));
}

void zlib_arena_free(voidpf opaque, voidpf block) {
  const auto* arena = static_cast<const Zlib_arena*>(opaque);
  const auto* p = static_cast<const std::byte*>(block);
  // Compared as integers: the block may lie in an unrelated heap object.
  const auto address = reinterpret_cast<uintptr_t>(p);
  const bool in_arena = arena->start != nullptr && address >= reinterpret_cast<uintptr_t>(arena->start) &&
                        address < reinterpret_cast<uintptr_t>(arena->limit);
  if (!in_arena) std::free(block);
}

void zlib_arena_finish(Zlib_arena& arena) {
  if (arena.buffers == nullptr || arena.overflow == 0) return;
  const uint64_t needed = static_cast<uint64_t>(arena.cursor - arena.start) + arena.overflow;
  if (arena.buffers->capacity() < needed) arena.buffers->reserve(static_cast<size_t>(needed));
}

// Grows `out` by max(min_step, hint - produced) bytes, never past `limit` bytes in all, and
// points zlib at the new space. False when `out` already holds `limit` bytes.
bool grow_output(z_stream& zs, std::string& out, size_t base, size_t hint, size_t limit) {
  const size_t produced = out.size() - base;
  if (produced >= limit) return false;
  size_t step = std::max(k_min_step, hint > produced ? hint - produced : 0);
  step = std::min({step, limit - produced, size_t{UINT_MAX}});
  out.resize(out.size() + step);
  zs.next_out = reinterpret_cast<Bytef*>(out.data() + out.size() - step);
  zs.avail_out = static_cast<uInt>(step);
  return true;
}

// zlib counts input in 32-bit units: hand it the next slice of a possibly larger input.
void feed_input(z_stream& zs, const char*& next, const char* end) {
  if (zs.avail_in != 0 || next == end) return;
  const size_t slice = std::min(static_cast<size_t>(end - next), size_t{UINT_MAX});
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(next));
  zs.avail_in = static_cast<uInt>(slice);
  next += slice;
}

}  // namespace

bool gzip_compress(Gzip_context::Buffers* buffers, std::string_view input, std::string& out) {
  Zlib_arena arena;
  z_stream zs{};
  if (buffers != nullptr) {
    arena.buffers = buffers;
    arena.start = arena.cursor = buffers->data();
    arena.limit = arena.start == nullptr ? nullptr : arena.start + buffers->capacity();
    zs.zalloc = zlib_arena_alloc;
    zs.zfree = zlib_arena_free;
    zs.opaque = &arena;
  }
  const size_t base = out.size();
  int rc = deflateInit2(&zs, k_level, Z_DEFLATED, k_gzip_window_bits, k_mem_level, Z_DEFAULT_STRATEGY);
  if (rc == Z_OK) {
    const char* next = input.data();
    const char* end = next + input.size();
    for (;;) {
      feed_input(zs, next, end);
      if (zs.avail_out == 0 && !grow_output(zs, out, base, input.size(), out.max_size() - base)) break;
      rc = deflate(&zs, next == end ? Z_FINISH : Z_NO_FLUSH);
      assert(rc != Z_STREAM_ERROR);
      // Z_BUF_ERROR only says "no progress": the next pass hands over input or room.
      if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    }
    deflateEnd(&zs);
  }
  zlib_arena_finish(arena);
  if (rc != Z_STREAM_END) {
    out.resize(base);
    return false;
  }
  out.resize(out.size() - zs.avail_out);
  return true;
}

Gunzip_result gunzip(std::string_view input, uint64_t max_out, std::string& out) {
  Gunzip_result result;
  if (input.size() < 3 || static_cast<uint8_t>(input[0]) != 0x1F || static_cast<uint8_t>(input[1]) != 0x8B ||
      input[2] != Z_DEFLATED) {
    result.status = Gunzip_status::not_gzip;
    return result;
  }
  z_stream zs{};
  if (inflateInit2(&zs, k_gzip_window_bits) != Z_OK) return result;
  const size_t base = out.size();
  // One byte of room past the cap tells "ends exactly at the cap" from "goes on past it".
  const uint64_t room = std::min<uint64_t>(max_out, out.max_size() - base - 1) + 1;
  const char* next = input.data();
  const char* end = next + input.size();
  int rc = Z_OK;
  for (;;) {
    feed_input(zs, next, end);
    if (zs.avail_out == 0 && !grow_output(zs, out, base, input.size(), static_cast<size_t>(room))) break;
    rc = inflate(&zs, Z_NO_FLUSH);
    assert(rc != Z_STREAM_ERROR);
    if (rc == Z_OK) continue;
    // No progress: go on only when the next pass can hand over input or room; otherwise the
    // input is truncated.
    if (rc == Z_BUF_ERROR && ((zs.avail_in == 0 && next != end) || zs.avail_out == 0)) continue;
    break;
  }
  inflateEnd(&zs);
  const uint64_t produced = out.size() - base - zs.avail_out;
  if (rc != Z_STREAM_END || produced > max_out) {
    result.status = produced > max_out ? Gunzip_status::too_large : Gunzip_status::damaged;
    out.resize(base);
    return result;
  }
  out.resize(out.size() - zs.avail_out);
  result.status = Gunzip_status::ok;
  result.trailing = zs.avail_in + static_cast<uint64_t>(end - next);
  return result;
}

bool gzip_decompress(std::string_view input, std::string& out, uint64_t max_out) {
  return gunzip(input, max_out, out).status == Gunzip_status::ok;
}

bool gzip_decompress_to_buffer(std::string_view input, void* out, size_t& capacity) {
  z_stream zs{};
  if (inflateInit2(&zs, k_gzip_window_bits) != Z_OK) return false;
  Bytef spare = 0;  // zlib refuses a null output pointer even when there is no room
  auto* next_out = out != nullptr ? static_cast<Bytef*>(out) : &spare;
  size_t out_left = out != nullptr ? capacity : 0;
  const char* next = input.data();
  const char* end = next + input.size();
  int rc = Z_OK;
  for (;;) {
    feed_input(zs, next, end);
    if (zs.avail_out == 0) {  // with no room left this still lets zlib read the trailer
      zs.next_out = next_out;
      zs.avail_out = static_cast<uInt>(std::min(out_left, size_t{UINT_MAX}));
      next_out += zs.avail_out;
      out_left -= zs.avail_out;
    }
    rc = inflate(&zs, Z_NO_FLUSH);
    assert(rc != Z_STREAM_ERROR);
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && ((zs.avail_in == 0 && next != end) || (zs.avail_out == 0 && out_left != 0)))
      continue;
    break;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return false;
  capacity -= out_left + zs.avail_out;
  return true;
}

}  // namespace quarn::utl
