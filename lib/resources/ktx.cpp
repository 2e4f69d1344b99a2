/*
 * Connects the integer-coded KTX entry points to the ktx2 encoder and transcoder, and writes the
 * DDS and KTX 1.1 files built from transcoded levels. Each read or transcode call makes its own
 * Transcoder from the raw bytes, so calls share no state. all_levels is the common step of the
 * whole-file conversions: it transcodes every level in order and gives nothing back on the first
 * failure, so a writer only ever sees a complete set. write_ktx1_etc2 lays out the header and the
 * size-prefixed levels itself.
 */
#include "resources/ktx.h"

#include <cstring>
#include <new>
#include <optional>
#include <span>

#include "resources/dds.h"
#include "resources/ktx2/encoder.h"
#include "resources/ktx2/transcoder.h"

namespace quarn::i3s {

namespace {

// Written as the first 12 bytes of every file write_ktx1_etc2 produces.
constexpr uint8_t k_ktx1_identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
// OpenGL glInternalFormat and glBaseInternalFormat values for the header.
constexpr uint32_t k_gl_compressed_rgba8_etc2_eac = 0x9278;
constexpr uint32_t k_gl_rgba = 0x1908;

// Appends in host byte order; the endianness field written first lets a reader tell which order
// that was.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  const size_t at = out.size();
  out.resize(at + 4);
  std::memcpy(out.data() + at, &v, 4);
}

// An unknown code, and k_ktx2_target_bc7, give nullopt, so callers fail before the bytes are
// parsed.
std::optional<ktx2::Target> target_of(int code) {
  switch (code) {
    case k_ktx2_target_bc1: return ktx2::Target::bc1;
    case k_ktx2_target_bc3: return ktx2::Target::bc3;
    case k_ktx2_target_rgba32: return ktx2::Target::rgba32;
    case k_ktx2_target_etc2: return ktx2::Target::etc2_rgba;
    default: return std::nullopt;  // BC7 is not produced by this build
  }
}

// A null pointer gives an empty span whatever `count` says, so the parse sees no bytes rather than
// reading through null.
std::span<const uint8_t> span_of(const uint8_t* bytes, uint64_t count) {
  return bytes ? std::span<const uint8_t>(bytes, static_cast<size_t>(count)) : std::span<const uint8_t>();
}

// Every level of an initialised transcoder; empty when any fails.
std::vector<std::vector<uint8_t>> all_levels(ktx2::Transcoder& t, ktx2::Target target) {
  // One slot per level from the parsed container; a failure returns {} and does not say which
  // level failed.
  std::vector<std::vector<uint8_t>> levels(t.container().level_count);
  for (uint32_t i = 0; i < levels.size(); ++i)
    if (!t.transcode(i, target, levels[i])) return {};
  return levels;
}

}  // namespace

bool encode_ktx2_basis(const uint8_t* pixels, int width, int height, int channels, std::vector<uint8_t>& out,
                       int quality, unsigned threads) {
  // Checked here because the encoder takes unsigned sides: -1 would otherwise become 4294967295.
  if (width <= 0 || height <= 0) return false;
  return ktx2::encode_etc1s(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height), channels,
                            {quality, threads}, out);
}

bool read_ktx2_info(const uint8_t* bytes, uint64_t count, int* width, int* height, int* levels) {
  ktx2::Container c;
  if (!ktx2::parse_container(span_of(bytes, count), c)) return false;
  // The sides were capped below 2^29 pixels: they fit an int.
  if (width) *width = static_cast<int>(c.width);
  if (height) *height = static_cast<int>(c.height);
  if (levels) *levels = static_cast<int>(c.level_count);
  return true;
}

bool transcode_ktx2_level(const uint8_t* bytes, uint64_t count, uint32_t level, std::vector<uint8_t>& out,
                          int target) {
  const auto t = target_of(target);
  ktx2::Transcoder transcoder;
  // The order of the && matters: the target is checked before any parse, and only transcode writes
  // to `out`.
  return t && transcoder.init(span_of(bytes, count)) && transcoder.transcode(level, *t, out);
}

std::vector<std::vector<uint8_t>> transcode_ktx2_levels(const uint8_t* bytes, uint64_t count, int target) {
  const auto t = target_of(target);
  ktx2::Transcoder transcoder;
  if (!t || !transcoder.init(span_of(bytes, count))) return {};
  return all_levels(transcoder, *t);
}

bool ktx2_to_dds(const uint8_t* bytes, uint64_t count, std::vector<uint8_t>& out, bool has_alpha) {
  ktx2::Transcoder transcoder;
  if (!transcoder.init(span_of(bytes, count))) return false;
  // The caller's flag picks the block format, not whether the file actually carries alpha.
  const auto levels = all_levels(transcoder, has_alpha ? ktx2::Target::bc3 : ktx2::Target::bc1);
  if (levels.empty()) return false;
  const ktx2::Container& c = transcoder.container();
  try {
    // `out` is assigned only once write_dds returns, so a bad_alloc leaves it as it was.
    out = write_dds(levels, static_cast<int>(c.width), static_cast<int>(c.height), static_cast<int>(c.level_count),
                    has_alpha);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The alpha flag is ignored because ETC2 RGBA8 always carries alpha.
bool ktx2_to_ktx1_etc2(const uint8_t* bytes, uint64_t count, std::vector<uint8_t>& out, bool) {
  ktx2::Transcoder transcoder;
  if (!transcoder.init(span_of(bytes, count))) return false;
  const auto levels = all_levels(transcoder, ktx2::Target::etc2_rgba);
  if (levels.empty()) return false;
  const ktx2::Container& c = transcoder.container();
  // Built in a local and swapped in, because write_ktx1_etc2 clears its output first; `out`
  // survives a failure.
  std::vector<uint8_t> file;
  if (!write_ktx1_etc2(levels, static_cast<int>(c.width), static_cast<int>(c.height),
                       static_cast<int>(c.level_count), file))
    return false;
  out.swap(file);
  return true;
}

bool write_ktx1_etc2(const std::vector<std::vector<uint8_t>>& levels, int width, int height, int level_count,
                     std::vector<uint8_t>& out) {
  // 64 is the 12-byte identifier plus 13 uint32 fields; each level adds a 4-byte size. Example:
  // two levels of 16 bytes give 64 + 20 + 20 = 104.
  uint64_t total = 64;
  for (const auto& level : levels) {
    // Checked before `out` is cleared, so an oversized level leaves it untouched and each size
    // fits its uint32 field.
    if (level.size() > UINT32_MAX) return false;
    total += 4 + level.size();
  }
  try {
    out.clear();
    // The exact total is reserved, so the inserts below never reallocate; the reserve is the only
    // step that can throw.
    out.reserve(total);
  } catch (const std::bad_alloc&) {
    return false;
  }
  out.insert(out.end(), k_ktx1_identifier, k_ktx1_identifier + 12);
  // Endianness field, written in host order like every other field.
  put_u32(out, 0x04030201);
  put_u32(out, 0);  // glType: compressed
  put_u32(out, 1);  // glTypeSize
  put_u32(out, 0);  // glFormat: compressed
  put_u32(out, k_gl_compressed_rgba8_etc2_eac);
  // The base format must match the internal format, which always carries alpha; naming RGB for
  // opaque textures makes strict loaders refuse the file.
  put_u32(out, k_gl_rgba);
  put_u32(out, static_cast<uint32_t>(width));
  put_u32(out, static_cast<uint32_t>(height));
  put_u32(out, 0);  // depth
  put_u32(out, 0);  // array elements
  put_u32(out, 1);  // faces
  put_u32(out, static_cast<uint32_t>(level_count));
  put_u32(out, 0);  // key/value bytes
  // Each level is its uint32 byte count followed by its blocks, with no padding added.
  for (const auto& level : levels) {
    put_u32(out, static_cast<uint32_t>(level.size()));
    out.insert(out.end(), level.begin(), level.end());
  }
  return true;
}

}  // namespace quarn::i3s
