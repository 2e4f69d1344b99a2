/*
 * Decodes three kinds of point-cloud blobs (positions, colours and intensities). Each blob starts
 * with a shared top header: a 10-byte magic, a version at 10, a checksum at 12 and the stated blob
 * size at 16, followed by the kind's own header. Every decode first passes open_blob, which checks
 * arguments, header, stated size, the Fletcher-32 checksum and output capacity, then limits all
 * later reads to the stated size through Blob. Positions come from four bit-stuffed integer arrays
 * that LEPCC::decode reads in a fixed order and reconstruct turns into clamped doubles. The
 * C-style functions create each decoder on first use inside a context and reuse it, so its scratch
 * vectors persist between calls.
 */
#include "resources/lepcc.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "utl/bytes.h"

namespace lepcc {

namespace {

// The checksum covers the blob from this offset to its stated end, so the magic, the version and
// the checksum field itself are left out of it.
constexpr uint64_t k_checksum_start = 16;
// Full header sizes, top header included: the xyz header holds its point count at 96 and its
// arrays start at 104; the rgb and intensity headers hold their count at 24 and their data at 32.
constexpr uint64_t k_xyz_header_size = 104;
constexpr uint64_t k_small_header_size = 32;
// Only the first 10 characters are compared; the terminating null is not part of a blob.
constexpr char k_xyz_magic[] = "LEPCC     ";
constexpr char k_rgb_magic[] = "ClusterRGB";
constexpr char k_intensity_magic[] = "Intensity ";

// The bytes of one blob: reads are checked against `end`, never against the caller's buffer.
struct Blob {
  const unsigned char* data = nullptr;
  uint64_t end = 0;
};

using quarn::utl::fits;

// Reads one T at `pos` and advances past it; returns false, with `pos` untouched, when the read
// would cross `end`.
template <class T>
bool read_le(const Blob& b, uint64_t& pos, T& out) {
  if (!fits(pos, sizeof(T), b.end)) return false;
  std::memcpy(&out, b.data + pos, sizeof(T));
  pos += sizeof(T);
  return true;
}

template <class T>
T field(const unsigned char* blob, uint64_t offset) {
  return quarn::utl::load_le<T>(blob + offset);
}

// Checks what every kind shares; `size` was already found larger than the header.
int check_header(const unsigned char* blob, int size, const char* magic, uint64_t header_size, int wrong_magic) {
  // The order of the checks decides which code a bad blob gets: a null blob first, then size, then
  // magic, then version. Versions 0 and 1 pass.
  if (!blob) return k_lepcc_missing_argument;
  if (size <= 0 || static_cast<uint64_t>(size) <= header_size) return k_lepcc_buffer_too_small;
  if (std::memcmp(blob, magic, 10) != 0) return wrong_magic;
  if (field<uint16_t>(blob, 10) > 1) return k_lepcc_bad_version;
  return k_lepcc_ok;
}

// Reads the count after the header checks only, without the stated-size and checksum checks that
// open_blob adds, so a count can come from a blob whose body later fails to decode. `*count` is
// zeroed first, so every error leaves 0.
int get_count(const unsigned char* blob, int size, uint32_t* count, const char* magic, uint64_t header_size,
              int wrong_magic, uint64_t count_offset) {
  if (!count) return k_lepcc_missing_argument;
  *count = 0;
  const int rc = check_header(blob, size, magic, header_size, wrong_magic);
  if (rc != k_lepcc_ok) return rc;
  *count = field<uint32_t>(blob, count_offset);
  return k_lepcc_ok;
}

// Shared first steps of every decode: arguments, header, stated size, checksum, capacity.
// On success `blob` covers exactly the stated blob size, which lies within the given size.
int open_blob(const unsigned char* const* read_ptr, int size, const uint32_t* count, const void* out,
              const char* magic, uint64_t header_size, int wrong_magic, uint64_t count_offset, Blob& blob) {
  // A capacity of 0 counts as a missing argument, not as an output that is too small.
  if (!read_ptr || !*read_ptr || !count || *count == 0 || !out) return k_lepcc_missing_argument;
  const unsigned char* p = *read_ptr;
  const int rc = check_header(p, size, magic, header_size, wrong_magic);
  if (rc != k_lepcc_ok) return rc;
  // The stated size is read as signed, so a negative value fails as corrupt. Example with the
  // 32-byte rgb header: stated 32 is corrupt, while stated 40 with a size of 36 is buffer too
  // small.
  const int64_t stated = field<int64_t>(p, 16);
  // A blob cannot be shorter than its own header; a longer one must lie in the buffer.
  if (stated <= static_cast<int64_t>(header_size)) return k_lepcc_corrupt;
  if (static_cast<uint64_t>(stated) > static_cast<uint64_t>(size)) return k_lepcc_buffer_too_small;
  blob = {p, static_cast<uint64_t>(stated)};
  // Bytes of the caller's buffer beyond the stated size are neither checksummed nor read by the
  // decoders.
  if (lepcc_fletcher32(p + k_checksum_start, blob.end - k_checksum_start) != field<uint32_t>(p, 12))
    return k_lepcc_bad_checksum;
  // Capacity is compared with the header's count before any array is decoded; each decoder then
  // writes no more than that count.
  if (field<uint32_t>(p, count_offset) > *count) return k_lepcc_output_too_small;
  return k_lepcc_ok;
}

// Unpacks `k` values of `w` bits, packed from the least significant bit of little-endian
// words upward (which is the same as LSB-first over the byte stream), into `out`.
bool unpack_block(const Blob& b, uint64_t& pos, uint64_t k, uint32_t w, std::vector<uint32_t>& out) {
  const uint64_t bytes = (k * w + 7) / 8;  // k < 2^32, w < 32: no overflow
  if (!fits(pos, bytes, b.end)) return false;
  const unsigned char* block = b.data + pos;
  // w stays below 32 (the low five bits of the head byte, or an index width of at most 8), so the
  // shift never reaches 64.
  const uint64_t mask = (uint64_t{1} << w) - 1;
  for (uint64_t i = 0; i < k; ++i) {
    const uint64_t bit = i * w;
    const uint64_t first = bit / 8;
    uint64_t window = 0;
    // A value of at most 31 bits starting at bit offset 0..7 spans at most 5 bytes, so an 8-byte
    // window always holds it; near the block's end fewer bytes are copied. Example: w = 5, i = 3
    // gives bit 15, byte 1, shift 7.
    const uint64_t take = std::min<uint64_t>(8, bytes - first);
    std::memcpy(&window, block + first, take);
    out.push_back(static_cast<uint32_t>((window >> (bit % 8)) & mask));
  }
  pos += bytes;
  return true;
}

}  // namespace

// One bit-stuffed array: header byte, count, then plain values or table entries and indices.
class BitStuffer2 {
 public:
  virtual ~BitStuffer2() = default;

  // Appends the array's values to `out`; refuses more than `max_count` values before allocating.
  static bool decode(const Blob& b, uint64_t& pos, uint64_t max_count, std::vector<uint32_t>& out) {
    uint8_t head = 0;
    if (!read_le(b, pos, head)) return false;
    // Head byte: the low 5 bits are the width, bit 5 selects table mode, and the top two bits say
    // how many bytes the count takes (0 means 4, 1 means 2, 2 means 1; 3 is refused).
    const uint32_t w = head & 31u;
    const bool table = (head & 32u) != 0;
    uint64_t m = 0;
    switch (head >> 6) {
      case 0: { uint32_t v = 0; if (!read_le(b, pos, v)) return false; m = v; break; }
      case 1: { uint16_t v = 0; if (!read_le(b, pos, v)) return false; m = v; break; }
      case 2: { uint8_t v = 0; if (!read_le(b, pos, v)) return false; m = v; break; }
      default: return false;
    }
    // The cap is tested before any reserve, so a header claiming billions of values allocates
    // nothing.
    if (m > max_count) return false;
    if (!table) {
      out.reserve(out.size() + m);
      // Width 0 means every value is 0 and no bytes follow.
      if (w == 0) { out.insert(out.end(), m, 0u); return true; }
      return unpack_block(b, pos, m, w, out);
    }
    // Table mode: t counts the table including an implicit leading 0, so t - 1 entries of width w
    // follow, then m indices of n bits each, where n is the bit length of t - 1. Example: t = 5
    // gives 4 stored entries, n = 3, valid indices 0..4.
    uint8_t t = 0;
    if (!read_le(b, pos, t) || t == 0) return false;
    std::vector<uint32_t> entries{0u};
    if (!unpack_block(b, pos, t - 1u, w, entries)) return false;
    uint32_t n = 0;
    while (((t - 1u) >> n) != 0) ++n;
    std::vector<uint32_t> indices;
    indices.reserve(m);
    // A table holding only the implicit 0 (t = 1) needs no index bits.
    if (n == 0) indices.assign(m, 0u);
    else if (!unpack_block(b, pos, m, n, indices)) return false;
    out.reserve(out.size() + m);
    for (uint32_t i : indices) {
      // n bits can reach 2^n - 1, beyond the table's last entry; such an index is refused.
      if (i >= entries.size()) return false;
      out.push_back(entries[i]);
    }
    return true;
  }
};

class LEPCC {
 public:
  virtual ~LEPCC() = default;

  int decode(const unsigned char** read_ptr, int size, uint32_t* count, double* xyz) {
    Blob b;
    const int rc = open_blob(read_ptr, size, count, xyz, k_xyz_magic, k_xyz_header_size, k_lepcc_not_xyz, 96, b);
    if (rc != k_lepcc_ok) return rc;
    // open_blob already bounded this by the caller's capacity, so every cap below also bounds what
    // reconstruct writes into xyz.
    const uint32_t points = field<uint32_t>(b.data, 96);
    uint64_t pos = k_xyz_header_size;
    // Rows carry points (empty rows are skipped by the y steps), so no array is longer than
    // the point count; this caps every allocation.
    if (!decode_int_array(b, pos, points, rows_step_) || !decode_int_array(b, pos, rows_step_.size(), row_count_) ||
        !decode_int_array(b, pos, points, x_step_) || !decode_int_array(b, pos, points, z_cell_))
      return k_lepcc_corrupt;
    // There is one count per row step, and one x step and one z cell per point.
    if (row_count_.size() != rows_step_.size() || x_step_.size() != points || z_cell_.size() != points)
      return k_lepcc_corrupt;
    uint64_t total = 0;
    for (int32_t n : row_count_) {
      if (n < 0) return k_lepcc_corrupt;
      total += static_cast<uint64_t>(n);
    }
    // The row counts must add up to the point count, so reconstruct walks exactly `points` entries
    // of x_step_ and z_cell_. The arrays must also end exactly at the stated size.
    if (total != points || pos != b.end) return k_lepcc_corrupt;
    reconstruct(b.data, xyz);
    *count = points;
    *read_ptr = b.data + b.end;
    return k_lepcc_ok;
  }

 private:
  // K block bases, then K blocks whose values are added to their base with 32-bit wrap-around.
  bool decode_int_array(const Blob& b, uint64_t& pos, uint64_t max_total, std::vector<int32_t>& out) {
    out.clear();
    bases_.clear();
    // The bases array is capped as well. Each block's cap is what remains of max_total, so the
    // total never passes it and the subtraction below cannot underflow. Empty blocks are allowed.
    if (!BitStuffer2::decode(b, pos, max_total, bases_)) return false;
    for (uint32_t base : bases_) {
      block_.clear();
      if (!BitStuffer2::decode(b, pos, max_total - out.size(), block_)) return false;
      // Unsigned addition wraps modulo 2^32 and the result is read as int32_t, so a negative value
      // arrives as a large block value.
      for (uint32_t v : block_) out.push_back(static_cast<int32_t>(base + v));
    }
    return true;
  }

  // Each coordinate is lo plus an integer cell times a step, clamped to hi; the steps are twice
  // the stored header values. y_cell sums the row steps over all rows, x_cell sums x steps and
  // restarts at 0 in each row, and z cells are taken as they are. Example: lo x 10, stored 0.5
  // (step 1), x steps 2 and 3 give x = 12, then 15.
  void reconstruct(const unsigned char* h, double* xyz) const {
    const double lo[3] = {field<double>(h, 24), field<double>(h, 32), field<double>(h, 40)};
    const double hi[3] = {field<double>(h, 48), field<double>(h, 56), field<double>(h, 64)};
    const double step[3] = {2 * field<double>(h, 72), 2 * field<double>(h, 80), 2 * field<double>(h, 88)};
    double y_cell = 0;
    size_t i = 0;
    for (size_t row = 0; row < rows_step_.size(); ++row) {
      y_cell += rows_step_[row];
      const double y = std::min(hi[1], lo[1] + step[1] * y_cell);
      double x_cell = 0;
      for (int32_t k = 0; k < row_count_[row]; ++k, ++i) {
        x_cell += x_step_[i];
        *xyz++ = std::min(hi[0], lo[0] + step[0] * x_cell);
        *xyz++ = y;
        *xyz++ = std::min(hi[2], lo[2] + step[2] * z_cell_[i]);
      }
    }
  }

  // Scratch buffers reused across calls on the same context; decode_int_array clears them before
  // each array.
  std::vector<uint32_t> bases_, block_;
  std::vector<int32_t> rows_step_, row_count_, x_step_, z_cell_;
};

class ClusterRGB {
 public:
  virtual ~ClusterRGB() = default;

  int decode(const unsigned char** read_ptr, int size, uint32_t* count, unsigned char* rgb) {
    Blob b;
    const int rc = open_blob(read_ptr, size, count, rgb, k_rgb_magic, k_small_header_size, k_lepcc_not_rgb, 24, b);
    if (rc != k_lepcc_ok) return rc;
    // After the top header: point count at 24, palette size at 28, method byte at 31.
    const uint64_t points = field<uint32_t>(b.data, 24);
    const uint64_t colours = field<uint16_t>(b.data, 28);
    const uint8_t method = field<uint8_t>(b.data, 31);
    const uint64_t given = static_cast<uint64_t>(size);
    uint64_t pos = k_small_header_size;
    // No palette: 3 colour bytes per point follow directly.
    if (colours == 0) {
      // Overrunning the caller's size is reported as buffer too small; staying inside it but
      // passing the stated end is corrupt.
      if (!fits(pos, 3 * points, given)) return k_lepcc_buffer_too_small;
      if (!fits(pos, 3 * points, b.end)) return k_lepcc_corrupt;
      std::memcpy(rgb, b.data + pos, 3 * points);
      pos += 3 * points;
    } else {
      if (!fits(pos, 3 * colours, given)) return k_lepcc_buffer_too_small;
      if (!fits(pos, 3 * colours, b.end)) return k_lepcc_corrupt;
      const unsigned char* map = b.data + pos;
      pos += 3 * colours;
      // Method 0 stores one palette-index byte per point. Method 1 gives every point the first
      // palette colour and stores no index bytes.
      if (method == 0) {
        if (!fits(pos, points, given)) return k_lepcc_buffer_too_small;
        if (!fits(pos, points, b.end)) return k_lepcc_corrupt;
        for (uint64_t i = 0; i < points; ++i) {
          const uint64_t index = b.data[pos + i];
          // Each index byte must name an existing palette entry.
          if (index >= colours) return k_lepcc_corrupt;
          std::memcpy(rgb + 3 * i, map + 3 * index, 3);
        }
        pos += points;
      } else if (method == 1) {
        for (uint64_t i = 0; i < points; ++i) std::memcpy(rgb + 3 * i, map, 3);
      } else {
        return k_lepcc_corrupt;
      }
    }
    if (pos != b.end) return k_lepcc_corrupt;
    *count = static_cast<uint32_t>(points);
    *read_ptr = b.data + b.end;
    return k_lepcc_ok;
  }
};

class Intensity {
 public:
  virtual ~Intensity() = default;

  int decode(const unsigned char** read_ptr, int size, uint32_t* count, uint16_t* values) {
    Blob b;
    const int rc = open_blob(read_ptr, size, count, values, k_intensity_magic, k_small_header_size,
                             k_lepcc_not_intensity, 24, b);
    if (rc != k_lepcc_ok) return rc;
    // After the top header: count at 24, scale factor at 28, bits per value at 30.
    const uint64_t n = field<uint32_t>(b.data, 24);
    const uint16_t scale = field<uint16_t>(b.data, 28);
    const uint8_t bits = field<uint8_t>(b.data, 30);
    if (scale == 0 || bits > 16) return k_lepcc_corrupt;
    uint64_t pos = k_small_header_size;
    // 16 bits: raw values are copied as they are, without the scale.
    if (bits == 16) {
      if (!fits(pos, 2 * n, b.end)) return k_lepcc_corrupt;
      std::memcpy(values, b.data + pos, 2 * n);
      pos += 2 * n;
    } else if (bits == 8) {
      if (!fits(pos, n, b.end)) return k_lepcc_corrupt;
      // 8 bits: each byte is multiplied by the scale and truncated to 16 bits. Example: byte 200
      // with scale 4 gives 800.
      for (uint64_t i = 0; i < n; ++i) values[i] = static_cast<uint16_t>(b.data[pos + i] * scale);
      pos += n;
    } else {
      // Other widths: one bit-stuffed array of exactly n values, each multiplied by the scale and
      // truncated.
      values_.clear();
      if (!BitStuffer2::decode(b, pos, n, values_) || values_.size() != n) return k_lepcc_corrupt;
      for (uint64_t i = 0; i < n; ++i) values[i] = static_cast<uint16_t>(values_[i] * scale);
    }
    if (pos != b.end) return k_lepcc_corrupt;
    *count = static_cast<uint32_t>(n);
    *read_ptr = b.data + b.end;
    return k_lepcc_ok;
  }

 private:
  std::vector<uint32_t> values_;
};

// Each decoder is made on the first decode of its kind and kept. Because decoders mutate their
// scratch vectors, a context is used by one thread at a time.
struct Lepcc_context {
  std::unique_ptr<LEPCC> xyz;
  std::unique_ptr<ClusterRGB> rgb;
  std::unique_ptr<Intensity> intensity;
  std::unique_ptr<BitStuffer2> unused;  // a fourth decoder slot that nothing makes
};

Lepcc_context* lepcc_create_context() { return new Lepcc_context(); }

void lepcc_delete_context(Lepcc_context** ctx) {
  if (!ctx) return;
  delete *ctx;
  *ctx = nullptr;
}

int lepcc_get_point_count(Lepcc_context*, const unsigned char* blob, int size, uint32_t* count) {
  return get_count(blob, size, count, k_xyz_magic, k_xyz_header_size, k_lepcc_not_xyz, 96);
}

int lepcc_get_rgb_count(Lepcc_context*, const unsigned char* blob, int size, uint32_t* count) {
  return get_count(blob, size, count, k_rgb_magic, k_small_header_size, k_lepcc_not_rgb, 24);
}

int lepcc_get_intensity_count(Lepcc_context*, const unsigned char* blob, int size, uint32_t* count) {
  return get_count(blob, size, count, k_intensity_magic, k_small_header_size, k_lepcc_not_intensity, 24);
}

int lepcc_decode_xyz(Lepcc_context* ctx, const unsigned char** read_ptr, int size, uint32_t* count, double* xyz) {
  if (!ctx) return k_lepcc_missing_argument;
  // A decoder costs nothing until its kind is first decoded on this context.
  if (!ctx->xyz) ctx->xyz = std::make_unique<LEPCC>();
  return ctx->xyz->decode(read_ptr, size, count, xyz);
}

int lepcc_decode_rgb(Lepcc_context* ctx, const unsigned char** read_ptr, int size, uint32_t* count,
                     unsigned char* rgb) {
  if (!ctx) return k_lepcc_missing_argument;
  if (!ctx->rgb) ctx->rgb = std::make_unique<ClusterRGB>();
  return ctx->rgb->decode(read_ptr, size, count, rgb);
}

int lepcc_decode_intensity(Lepcc_context* ctx, const unsigned char** read_ptr, int size, uint32_t* count,
                           uint16_t* values) {
  if (!ctx) return k_lepcc_missing_argument;
  if (!ctx->intensity) ctx->intensity = std::make_unique<Intensity>();
  return ctx->intensity->decode(read_ptr, size, count, values);
}

// Words are big-endian byte pairs. An odd trailing byte is taken as a high byte with a zero low
// half.
uint32_t lepcc_fletcher32(const unsigned char* data, size_t length) {
  uint32_t s1 = 0xFFFF, s2 = 0xFFFF;
  size_t words = length / 2;
  // Blocks of at most 359 words keep the unsigned sums from overflowing before each fold.
  while (words > 0) {
    const size_t block = std::min<size_t>(words, 359);
    words -= block;
    for (size_t i = 0; i < block; ++i, data += 2) {
      s1 += static_cast<uint32_t>(data[0]) << 8 | data[1];
      s2 += s1;
    }
    s1 = (s1 & 0xFFFF) + (s1 >> 16);
    s2 = (s2 & 0xFFFF) + (s2 >> 16);
  }
  if (length & 1) {
    s1 += static_cast<uint32_t>(*data) << 8;
    s2 += s1;
  }
  return ((s2 & 0xFFFF0000u) + (s2 << 16)) | ((s1 >> 16) + (s1 & 0xFFFF));
}

}  // namespace lepcc
