/*
 * Reads and writes the KTX2 container of one 2-D ETC1S image supercompressed with BasisLZ.
 * parse_container runs four checks in a fixed order. header_ok sets the sides and level count,
 * descriptor_ok learns whether alpha is present, and key_values_ok refuses animation data.
 * global_data_ok needs both the level count and the alpha flag; it splits the global data into
 * codebook spans and per-level slice ranges. write_container builds the descriptor and key/value
 * data first, so that every offset is known before it appends header, level index, descriptor,
 * key/values, global data and levels in file order, using the field offsets the reader checks.
 */
#include "resources/ktx2/container.h"

#include <cstring>
#include <string_view>

#include "utl/bytes.h"

namespace quarn::i3s::ktx2 {

namespace {

constexpr uint8_t k_identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr uint64_t k_header_size = 80;
constexpr uint64_t k_level_record = 24;
constexpr uint32_t k_scheme_basislz = 1;
constexpr uint64_t k_max_rgba_bytes = uint64_t{1} << 31;

// Data format descriptor: one basic block (vendor 0, type 0) of the ETC1S colour model with
// one sample per slice.
constexpr uint64_t k_dfd_block_header = 24;
constexpr uint64_t k_dfd_sample = 16;
constexpr uint8_t k_color_model_etc1s = 163;
constexpr uint8_t k_primaries_bt709 = 1;
constexpr uint8_t k_transfer_linear = 1, k_transfer_srgb = 2;
constexpr uint8_t k_channel_rgb = 0, k_channel_rrr = 3, k_channel_ggg = 4, k_channel_aaa = 15;
constexpr uint8_t k_qualifier_linear = 0x10;

// BasisLZ global data: a 20-byte header, then one 20-byte descriptor per image.
constexpr uint64_t k_global_header = 20;
constexpr uint64_t k_image_desc = 20;
constexpr uint32_t k_image_is_p_frame = 0x02;

using utl::fits;

// Every read below is preceded by a fits() check of its range.
template <class T>
T field(std::span<const uint8_t> b, uint64_t at) {
  return utl::load_le<T>(b.data() + at);
}

bool header_ok(std::span<const uint8_t> b, Container& out) {
  // The 80-byte minimum also covers every fixed header field read later, up to the global data
  // length at 72.
  if (b.size() < k_header_size || std::memcmp(b.data(), k_identifier, sizeof k_identifier) != 0) return false;
  const uint32_t vk_format = field<uint32_t>(b, 12), depth = field<uint32_t>(b, 28);
  const uint32_t layers = field<uint32_t>(b, 32), faces = field<uint32_t>(b, 36);
  const uint32_t scheme = field<uint32_t>(b, 44);
  out.width = field<uint32_t>(b, 20);
  out.height = field<uint32_t>(b, 24);
  // BasisLZ data carries no Vulkan format; arrays, cube maps and volumes are not decoded here.
  if (vk_format != 0 || scheme != k_scheme_basislz || depth != 0 || layers != 0 || faces != 1) return false;
  // Both sides must be non-zero and the RGBA8 image under 2^31 bytes; the 64-bit product cannot
  // overflow.
  if (out.width == 0 || out.height == 0 || uint64_t{out.width} * out.height * 4 >= k_max_rgba_bytes) return false;
  uint32_t max_levels = 1;
  // Counts the levels of a full chain down to 1 pixel on the longer side: for 5 x 3 the sides are
  // 5, 2, 1, so at most 3 levels.
  for (uint32_t side = out.width > out.height ? out.width : out.height; side > 1; side >>= 1) ++max_levels;
  const uint32_t stored = field<uint32_t>(b, 40);
  // A stored count of 0 is read as a single level.
  out.level_count = stored == 0 ? 1 : stored;
  // The level index, 24 bytes per level, must fit right after the header.
  return out.level_count <= max_levels && fits(k_header_size, uint64_t{out.level_count} * k_level_record, b.size());
}

bool descriptor_ok(std::span<const uint8_t> b, Container& out) {
  const uint64_t at = field<uint32_t>(b, 48), length = field<uint32_t>(b, 52);
  // The descriptor must lie in the file and hold at least its size word, one block header and one
  // sample.
  if (!fits(at, length, b.size()) || length < 4 + k_dfd_block_header + k_dfd_sample) return false;
  // The descriptor's first word repeats its own total length.
  if (field<uint32_t>(b, at) != length) return false;
  const uint64_t block = at + 4;
  const uint32_t kind = field<uint32_t>(b, block);  // vendor id in the low 17 bits, type above
  // The block size sits in the high 16 bits of that word, above the version number.
  const uint64_t block_size = field<uint32_t>(b, block + 4) >> 16;
  // Only the basic block (vendor 0, type 0) is accepted, and it must fit in the descriptor after
  // the size word.
  if (kind != 0 || block_size < k_dfd_block_header + k_dfd_sample || block_size > length - 4) return false;
  if ((block_size - k_dfd_block_header) % k_dfd_sample != 0) return false;
  if (b[block + 8] != k_color_model_etc1s) return false;
  out.srgb = b[block + 10] == k_transfer_srgb;
  // ETC1S blocks are 4 x 4 x 1 (dimensions are stored less one).
  if (b[block + 12] != 3 || b[block + 13] != 3 || b[block + 14] != 0 || b[block + 15] != 0) return false;
  // One or two samples remain after the checks: the size is at least one sample and a whole
  // multiple of samples.
  const uint64_t samples = (block_size - k_dfd_block_header) / k_dfd_sample;
  if (samples > 2) return false;
  // The channel id is the low 4 bits of a sample's fourth byte; masking drops qualifier bits such
  // as the linear flag the writer sets on an sRGB alpha sample.
  auto channel = [&](uint64_t i) { return b[block + k_dfd_block_header + i * k_dfd_sample + 3] & 0x0F; };
  const uint8_t first = channel(0);
  if (first != k_channel_rgb && first != k_channel_rrr) return false;
  out.has_alpha = samples == 2;
  // The second slice may be described as alpha or as green.
  if (out.has_alpha && channel(1) != k_channel_aaa && channel(1) != k_channel_ggg) return false;
  return true;
}

// Walks the key/value pairs: each length and its padding must stay inside the section. An
// animation (frames that refer to earlier ones) is not a single image and is refused.
bool key_values_ok(std::span<const uint8_t> b) {
  const uint64_t at = field<uint32_t>(b, 56), length = field<uint32_t>(b, 60);
  if (length == 0) return true;
  if (!fits(at, length, b.size())) return false;
  const uint64_t end = at + length;
  for (uint64_t p = at; p < end;) {  // advances by at least 4 bytes per pair
    if (!fits(p, 4, end)) return false;
    const uint64_t pair = field<uint32_t>(b, p);
    // A pair needs at least 2 bytes, and its bytes must end inside the section.
    if (pair < 2 || !fits(p + 4, pair, end)) return false;
    const auto* key = reinterpret_cast<const char*>(b.data() + p + 4);
    const std::string_view text(key, static_cast<size_t>(pair));
    // The key is the text up to the first NUL, or the whole pair if it has none.
    if (text.substr(0, text.find('\0')) == "KTXanimData") return false;
    // Pairs are padded to 4 bytes: a 20-byte pair moves p by 24.
    p += 4 + ((pair + 3) & ~uint64_t{3});
  }
  return true;
}

bool global_data_ok(std::span<const uint8_t> b, Container& out) {
  const uint64_t at = field<uint64_t>(b, 64), length = field<uint64_t>(b, 72);
  const uint64_t images = out.level_count;
  // The global header and one descriptor per level must fit before any of them is read.
  if (!fits(at, length, b.size()) || length < k_global_header + images * k_image_desc) return false;
  out.endpoint_count = field<uint16_t>(b, at);
  out.selector_count = field<uint16_t>(b, at + 2);
  const uint64_t endpoints = field<uint32_t>(b, at + 4), selectors = field<uint32_t>(b, at + 8);
  const uint64_t tables = field<uint32_t>(b, at + 12), extended = field<uint32_t>(b, at + 16);
  if (out.endpoint_count == 0 || out.selector_count == 0) return false;
  // The length must equal the exact sum of its sections; the extended section is counted here but
  // not kept.
  if (length != k_global_header + images * k_image_desc + endpoints + selectors + tables + extended) return false;
  const uint64_t sections = at + k_global_header + images * k_image_desc;
  out.endpoints = b.subspan(sections, endpoints);
  out.selectors = b.subspan(sections + endpoints, selectors);
  out.tables = b.subspan(sections + endpoints + selectors, tables);

  out.levels.assign(out.level_count, {});
  for (uint32_t i = 0; i < out.level_count; ++i) {
    const uint64_t record = k_header_size + i * k_level_record;
    const uint64_t level_at = field<uint64_t>(b, record), level_length = field<uint64_t>(b, record + 8);
    if (level_length == 0 || !fits(level_at, level_length, b.size())) return false;
    const uint64_t desc = at + k_global_header + i * k_image_desc;
    // Only images with no p-frame flag pass, since a p-frame depends on another frame.
    if (field<uint32_t>(b, desc) & k_image_is_p_frame) return false;
    const uint64_t rgb_at = field<uint32_t>(b, desc + 4), rgb_length = field<uint32_t>(b, desc + 8);
    const uint64_t alpha_at = field<uint32_t>(b, desc + 12), alpha_length = field<uint32_t>(b, desc + 16);
    // Slice offsets are relative to the level's start and checked against its length, so the
    // absolute ranges stored below stay inside the file.
    if (rgb_length == 0 || !fits(rgb_at, rgb_length, level_length)) return false;
    // Without alpha, both alpha fields must be 0, which is the default Level_slices keeps.
    if (out.has_alpha ? alpha_length == 0 || !fits(alpha_at, alpha_length, level_length)
                      : alpha_at != 0 || alpha_length != 0)
      return false;
    Level_slices& s = out.levels[i];
    s.rgb_offset = level_at + rgb_at;
    s.rgb_length = rgb_length;
    if (out.has_alpha) {
      s.alpha_offset = level_at + alpha_at;
      s.alpha_length = alpha_length;
    }
  }
  return true;
}

template <class T>
void put(std::vector<uint8_t>& out, T v) {
  // Appends the raw bytes of v at the end of out.
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  std::memcpy(out.data() + at, &v, sizeof(T));
}

std::vector<uint8_t> descriptor(bool alpha, bool srgb) {
  const uint32_t samples = alpha ? 2 : 1;
  // The block holds a 24-byte header plus 16 bytes per sample: 40 without alpha, 56 with it, so
  // the descriptor is 44 or 60 bytes.
  const uint32_t block_size = uint32_t(k_dfd_block_header + k_dfd_sample * samples);
  std::vector<uint8_t> d;
  put<uint32_t>(d, 4 + block_size);
  put<uint32_t>(d, 0);                     // Khronos, basic descriptor block
  put<uint32_t>(d, 2 | block_size << 16);  // version 2
  d.insert(d.end(), {k_color_model_etc1s, k_primaries_bt709, srgb ? k_transfer_srgb : k_transfer_linear, 0});
  d.insert(d.end(), {3, 3, 0, 0});         // 4 x 4 x 1 blocks
  // The first plane holds 8 bytes per 4 x 4 block; the second holds 8 only with alpha.
  d.insert(d.end(), {8, uint8_t(alpha ? 8 : 0), 0, 0, 0, 0, 0, 0});  // bytes per plane (slice)
  for (uint32_t i = 0; i < samples; ++i) {
    // Alpha is not gamma coded: an sRGB file says so of its alpha sample.
    const uint32_t channel = i == 0 ? k_channel_rgb : (k_channel_aaa | (srgb ? k_qualifier_linear : 0));
    put<uint32_t>(d, i * 64 | 63u << 16 | channel << 24);  // bit offset, bit length - 1
    put<uint32_t>(d, 0);                                    // sample position
    put<uint32_t>(d, 0);                                    // lower
    put<uint32_t>(d, UINT32_MAX);                           // upper
  }
  return d;
}

std::vector<uint8_t> key_values() {
  std::vector<uint8_t> kv;
  // Key, NUL, value, NUL; with its 4-byte length the pair is 24 bytes, already a multiple of 4.
  const std::string_view pair("KTXwriter\0scenepack\0", 20);
  put<uint32_t>(kv, static_cast<uint32_t>(pair.size()));
  kv.insert(kv.end(), pair.begin(), pair.end());
  kv.resize((kv.size() + 3) & ~size_t{3}, 0);
  return kv;
}

}  // namespace

std::vector<uint8_t> write_container(const Container_parts& parts) {
  const uint32_t levels = static_cast<uint32_t>(parts.levels.size());
  const std::vector<uint8_t> dfd = descriptor(parts.has_alpha, parts.srgb), kvd = key_values();
  const uint64_t dfd_at = k_header_size + uint64_t{levels} * k_level_record;
  const uint64_t kvd_at = dfd_at + dfd.size();
  // The global data starts at the next multiple of 8 after the key/value data.
  const uint64_t sgd_at = (kvd_at + kvd.size() + 7) & ~uint64_t{7};
  const uint64_t sgd_size = k_global_header + uint64_t{levels} * k_image_desc + parts.endpoints.size() +
                            parts.selectors.size() + parts.tables.size();
  std::vector<uint8_t> f(k_identifier, k_identifier + sizeof k_identifier);
  // Type size 1, then the sides, depth 0, layers 0, faces 1, the level count and the scheme,
  // filling bytes 12 to 47; the four descriptor and key/value fields and the two 64-bit global
  // data fields follow to reach 80.
  for (uint32_t v : {0u, 1u, parts.width, parts.height, 0u, 0u, 1u, levels, k_scheme_basislz}) put(f, v);
  put<uint32_t>(f, uint32_t(dfd_at));
  put<uint32_t>(f, uint32_t(dfd.size()));
  put<uint32_t>(f, uint32_t(kvd_at));
  put<uint32_t>(f, uint32_t(kvd.size()));
  put<uint64_t>(f, sgd_at);
  put<uint64_t>(f, sgd_size);
  std::vector<uint64_t> level_at(levels);
  uint64_t at = sgd_at + sgd_size;
  // Levels are placed from the smallest up, so the last level sits directly after the global data
  // and level 0 ends the file.
  for (uint32_t l = levels; l-- > 0;) {
    level_at[l] = at;
    at += parts.levels[l].rgb.size() + parts.levels[l].alpha.size();
  }
  for (uint32_t l = 0; l < levels; ++l) {
    put<uint64_t>(f, level_at[l]);
    put<uint64_t>(f, parts.levels[l].rgb.size() + parts.levels[l].alpha.size());
    put<uint64_t>(f, 0);  // no uncompressed length for BasisLZ
  }
  f.insert(f.end(), dfd.begin(), dfd.end());
  f.insert(f.end(), kvd.begin(), kvd.end());
  // Zero-pads the gap between the key/value data and the 8-byte-aligned global data.
  f.resize(sgd_at, 0);
  put<uint16_t>(f, static_cast<uint16_t>(parts.endpoint_count));
  put<uint16_t>(f, static_cast<uint16_t>(parts.selector_count));
  // The fourth length is the extended section, which is always empty here.
  for (size_t n : {parts.endpoints.size(), parts.selectors.size(), parts.tables.size(), size_t{0}})
    put<uint32_t>(f, static_cast<uint32_t>(n));
  for (const Container_parts::Level& level : parts.levels) {
    const uint32_t rgb = uint32_t(level.rgb.size()), alpha = uint32_t(level.alpha.size());
    // Flags 0, the colour slice at the level's start, and the alpha slice straight after it;
    // without alpha, the alpha offset and length are both 0, as the reader requires.
    for (uint32_t v : {0u, 0u, rgb, alpha ? rgb : 0u, alpha}) put(f, v);
  }
  for (const auto* part : {&parts.endpoints, &parts.selectors, &parts.tables}) f.insert(f.end(), part->begin(), part->end());
  // Appends the slices in the same smallest-first order used for the offsets.
  for (uint32_t l = levels; l-- > 0;) {
    f.insert(f.end(), parts.levels[l].rgb.begin(), parts.levels[l].rgb.end());
    f.insert(f.end(), parts.levels[l].alpha.begin(), parts.levels[l].alpha.end());
  }
  return f;
}

bool parse_container(std::span<const uint8_t> file, Container& out) {
  // The fields are reset first, but a failed check can still leave some of them filled.
  out = Container{};
  // The order matters: each check after the header reads fields it has already bounded, and
  // global_data_ok uses the level count and alpha flag set earlier.
  return file.data() != nullptr && header_ok(file, out) && descriptor_ok(file, out) && key_values_ok(file) &&
         global_data_ok(file, out);
}

}  // namespace quarn::i3s::ktx2
