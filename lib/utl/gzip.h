#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::utl {

struct Gzip_context {
  // Scratch memory lent to zlib by one compression at a time. After a compression that needed
  // more than it held, it grows to exactly that need, so the next compression of a similar
  // input takes all of zlib's state from here instead of the heap. Pool one per concurrent
  // compression; never share one between two running calls.
  class Buffers {
   public:
    size_t capacity() const { return chunks_.size() * sizeof(Chunk); }
    // Grows to at least `bytes` (rounded up to whole 16-byte chunks); never shrinks.
    void reserve(size_t bytes);
    std::byte* data() { return chunks_.empty() ? nullptr : chunks_.front().bytes; }

   private:
    // 16-byte units keep every block carved from the storage aligned as zlib's state expects.
    struct alignas(16) Chunk {
      std::byte bytes[16];
    };
    std::vector<Chunk> chunks_;
  };
};

// Largest output gzip_decompress produces by default: a few bytes of input can claim gigabytes.
inline constexpr uint64_t k_gzip_default_max_out = uint64_t{2} << 30;

// Appends the gzip stream (level 7) of `input` to `out`. `buffers` may be null (heap only).
// True exactly when the stream was completed; on false `out` is as it was. Posts nothing.
bool gzip_compress(Gzip_context::Buffers* buffers, std::string_view input, std::string& out);

// How an inflate ended.
enum class Gunzip_status {
  ok,
  not_gzip,   // the input does not begin as a gzip member does
  damaged,    // the deflate data or the member's trailer are broken, or the input ends early
  too_large,  // the output would pass the cap; inflating stopped there
};
struct Gunzip_result {
  Gunzip_status status = Gunzip_status::damaged;
  uint64_t trailing = 0;  // input bytes after the end of the first member, left unread
};

// Appends the bytes of the first gzip member of `input` to `out`, stopping as soon as they would
// pass `max_out` bytes (memory grows with what was inflated, never with what the input claims).
// On any status but ok `out` is as it was. Posts nothing: the caller knows the resource's name.
Gunzip_result gunzip(std::string_view input, uint64_t max_out, std::string& out);

// Appends the bytes of the first gzip member of `input` to `out`; bytes after it are ignored.
// False on damaged, truncated or non-gzip input, or when the output would pass `max_out`
// bytes; on false `out` is as it was. Posts nothing: the caller knows the resource's name.
bool gzip_decompress(std::string_view input, std::string& out,
                     uint64_t max_out = k_gzip_default_max_out);

// Inflates one gzip member into `out` of `capacity` bytes. On success `capacity` holds the
// bytes written; false (capacity unchanged) on damage or when the output does not fit.
bool gzip_decompress_to_buffer(std::string_view input, void* out, size_t& capacity);

}  // namespace quarn::utl
