/*
 * Builds a BasisLZ/ETC1S KTX2 file together with the RGBA pixels each of its levels should decode
 * to. The codebooks hold 16 endpoints and 8 selectors, both derived from the seed, and the
 * library's bit writer and Huffman table writer code them. table_section fills Slice_codes, which
 * slice then uses to code each level's blocks as chosen by block_of. expected_pixels repeats the
 * block_of choice and applies the ETC1S modifier rules directly. make_etc1s_ktx2 lays out the
 * header, level index, descriptor, key/values and global data, then the level data;
 * etc1s_ktx2_layout reads those offsets back.
 */
#include "support/ktx2_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "resources/ktx2/bit_writer.h"
#include "resources/ktx2/huffman.h"
#include "support/bytes.h"

namespace quarn::testgen {

namespace {

namespace ktx2 = i3s::ktx2;

constexpr uint32_t k_endpoints = 16;
constexpr uint32_t k_selectors = 8;
constexpr uint32_t k_history = 7;  // selector symbols: 8 entries, 7 history slots, 1 run code
constexpr uint32_t k_pred_delta_all = 0xFF;  // all four blocks of a 2 x 2 group: delta-coded endpoint
constexpr uint32_t k_pred_repeat = 256;
// For each intensity index the two modifier sizes; modifier() turns selectors 0 to 3 into -b, -a,
// +a and +b.
constexpr int k_modifiers[8][2] = {{2, 8}, {5, 17}, {9, 29}, {13, 42}, {18, 60}, {24, 80}, {33, 106}, {47, 183}};

struct Endpoint {
  int r, g, b, inten;
};

using ktx2::Bit_writer;
using Code = ktx2::Huffman_code;

// A table with the given code lengths, written as the library writes every table.
Code write_table(Bit_writer& w, const std::vector<uint8_t>& lengths) {
  // The canonical code is built from the lengths alone, and its table goes into w before any
  // symbol is coded with it.
  Code code = ktx2::canonical_code(lengths);
  ktx2::write_huffman_table(w, code);
  return code;
}

Code write_flat_table(Bit_writer& w, uint32_t symbols, uint8_t length) {
  return write_table(w, std::vector<uint8_t>(symbols, length));
}

// For example, intensity 1 with selector 0 gives -17, and with selector 2 gives +5.
int modifier(int inten, int s) {
  const int a = k_modifiers[inten][0], b = k_modifiers[inten][1];
  return s == 0 ? -b : s == 1 ? -a : s == 2 ? a : b;
}

std::vector<Endpoint> endpoints(uint32_t seed) {
  std::vector<Endpoint> e(k_endpoints);
  // Channels are five-bit and intensity three-bit, each a simple function of i and seed; for
  // example, seed 1 and i 0 give r 1, g 3, b 11 and intensity 1.
  for (uint32_t i = 0; i < k_endpoints; ++i)
    e[i] = {int((i * 7 + seed) % 32), int((i * 13 + 3 * seed) % 32), int((i * 5 + 11) % 32), int((i + seed) % 8)};
  return e;
}

std::vector<uint32_t> selectors(uint32_t seed) {
  std::vector<uint32_t> s(k_selectors);
  uint32_t x = 0x9E3779B9u * (seed + 1);
  for (uint32_t i = 0; i < k_selectors; ++i) {
    // A xorshift step over the seeded state; each 32-bit word holds four rows of four 2-bit
    // selectors.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s[i] = x;
  }
  s[0] = 0x55555555;  // one entry using a single selector value
  return s;
}

std::vector<uint8_t> endpoint_section(const std::vector<Endpoint>& e) {
  Bit_writer w;
  Code colour[3];
  for (auto& c : colour) c = write_flat_table(w, 32, 5);
  const Code inten = write_flat_table(w, 8, 3);
  w.bits(0, 1);  // colour, not grey
  // Deltas start from intensity 0 and from 16 in each colour channel.
  int prev_inten = 0, prev[3] = {16, 16, 16};
  for (const Endpoint& p : e) {
    // Intensity is sent as a delta mod 8 from the previous endpoint's intensity.
    inten.put(w, static_cast<uint32_t>((p.inten - prev_inten) & 7));
    prev_inten = p.inten;
    const int v[3] = {p.r, p.g, p.b};
    for (int c = 0; c < 3; ++c) {
      // The colour table is picked by the previous value of that channel (up to 9, up to 21,
      // above). For example, a previous value of 16 and a new value of 1 sends (1 - 16) & 31 = 17
      // through table 1.
      const Code& model = colour[prev[c] <= 9 ? 0 : prev[c] <= 21 ? 1 : 2];
      model.put(w, static_cast<uint32_t>((v[c] - prev[c]) & 31));
      prev[c] = v[c];
    }
  }
  return w.take();
}

std::vector<uint8_t> selector_section(const std::vector<uint32_t>& s) {
  Bit_writer w;
  w.bits(0, 2);
  w.bits(0, 1);  // delta coded
  const Code delta = write_flat_table(w, 256, 8);
  // The first selector word is written raw; every later one goes as four bytes of its XOR with the
  // previous word, row 0 first.
  w.bits(s[0], 32);
  for (size_t i = 1; i < s.size(); ++i)
    for (int row = 0; row < 4; ++row) delta.put(w, ((s[i] ^ s[i - 1]) >> (8 * row)) & 0xFF);
  return w.take();
}

struct Slice_codes {
  Code pred, delta, selector;
};

std::vector<uint8_t> table_section(Slice_codes& codes) {
  Bit_writer w;
  std::vector<uint8_t> pred(k_pred_repeat + 1, 0);
  // Only the all-delta symbol and the repeat symbol get a length (1), so they are the only two
  // predictor symbols that can be coded.
  pred[k_pred_delta_all] = pred[k_pred_repeat] = 1;
  codes.pred = write_table(w, pred);
  codes.delta = write_flat_table(w, k_endpoints, 4);
  codes.selector = write_flat_table(w, k_selectors + k_history + 1, 4);
  write_flat_table(w, 64, 6);  // selector run lengths: not used by these slices
  // The history slot count closes the section in a 13-bit field.
  w.bits(k_history, 13);
  return w.take();
}

// Block (x, y) of a slice: its endpoint and selector entries.
std::pair<uint32_t, uint32_t> block_of(uint32_t level, bool alpha, uint32_t seed, uint32_t x, uint32_t y) {
  // Slice and expected_pixels both call this hash of position, level, seed and slice kind, so the
  // pattern never needs storing; bits from 3 pick the endpoint and bits from 11 pick the selector.
  const uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (level * 83492791u) ^ (seed * 2654435761u) ^ (alpha ? 0xABCDu : 0);
  return {(h >> 3) % k_endpoints, (h >> 11) % k_selectors};
}

// Writes v four bits at a time, low chunk first, with a fifth bit set while more chunks follow;
// for example, 20 goes out as 0x14 (chunk 4, more) and then 0x01.
void put_vlc4(Bit_writer& w, uint32_t v) {
  do {
    const uint32_t chunk = v & 0xF;
    v >>= 4;
    w.bits(chunk | (v ? 0x10 : 0), 5);
  } while (v);
}

std::vector<uint8_t> slice(const Slice_codes& codes, uint32_t level, bool alpha, uint32_t seed, uint32_t bx,
                           uint32_t by) {
  Bit_writer w;
  uint32_t groups = 0;  // 2 x 2 groups, whose symbols are sent on the even rows
  // For example, 3 x 3 blocks: rows 0 and 2 each hold (3 + 1) / 2 = 2 groups, 4 in all.
  for (uint32_t y = 0; y < by; y += 2) groups += (bx + 1) / 2;
  uint32_t group = 0, prev = 0;
  bool in_run = false;
  for (uint32_t y = 0; y < by; ++y) {
    for (uint32_t x = 0; x < bx; ++x) {
      if ((y & 1) == 0 && (x & 1) == 0) {
        // The first group sends its symbol, the second a run over all the rest when there are
        // at least three, the shortest run.
        const uint32_t rest = groups - group;
        // For example, with 4 groups: group 0 sends all-delta, and group 1 has rest 3 and sends a
        // run of 0 that covers itself and groups 2 and 3. With only 2 groups, group 1 sends
        // all-delta instead.
        if (group == 1 && rest >= 3) {
          codes.pred.put(w, k_pred_repeat);
          put_vlc4(w, rest - 3);
          in_run = true;
        } else if (!in_run) {
          codes.pred.put(w, k_pred_delta_all);
        }
        ++group;
      }
      // Every block still sends its endpoint delta and selector, even inside the run.
      const auto [endpoint, selector] = block_of(level, alpha, seed, x, y);
      // Adding k_endpoints first keeps the value unsigned; for example, a previous endpoint of 14
      // and an endpoint of 3 give 5.
      codes.delta.put(w, (endpoint + k_endpoints - prev) % k_endpoints);
      prev = endpoint;
      codes.selector.put(w, selector);
    }
  }
  return w.take();
}

// Each level halves the side but never below 1; for example, width 8 at level 4 gives 1.
uint32_t side(uint32_t s, uint32_t level) { return std::max<uint32_t>(1, s >> level); }

std::vector<uint8_t> expected_pixels(const Etc1s_ktx2_spec& spec, uint32_t level, const std::vector<Endpoint>& e,
                                     const std::vector<uint32_t>& s) {
  const uint32_t w = side(spec.width, level), h = side(spec.height, level);
  std::vector<uint8_t> px(uint64_t{w} * h * 4);
  auto channel = [&](int c5, int inten, int sel) {
    // The 5-bit value is widened to 8 bits, then the modifier is added and the sum clamped. For
    // example, 31 widens to 255, and 1 widens to 8, which selector 0 at intensity 0 brings to 0.
    return static_cast<uint8_t>(std::clamp(((c5 << 3) | (c5 >> 2)) + modifier(inten, sel), 0, 255));
  };
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const auto [ce, cs] = block_of(level, false, spec.seed, x / 4, y / 4);
      // The selector for a pixel sits at bit 8 * row + 2 * column of its block's selector word.
      const int sel = (s[cs] >> (8 * (y % 4) + 2 * (x % 4))) & 3;
      uint8_t* p = &px[(uint64_t{y} * w + x) * 4];
      p[0] = channel(e[ce].r, e[ce].inten, sel);
      p[1] = channel(e[ce].g, e[ce].inten, sel);
      p[2] = channel(e[ce].b, e[ce].inten, sel);
      p[3] = 255;
      if (spec.alpha) {
        const auto [ae, as] = block_of(level, true, spec.seed, x / 4, y / 4);
        // Alpha is the green of the endpoint that the alpha slice's own block pattern picks.
        p[3] = channel(e[ae].g, e[ae].inten, (s[as] >> (8 * (y % 4) + 2 * (x % 4))) & 3);
      }
    }
  return px;
}

std::vector<uint8_t> descriptor(bool alpha, bool srgb) {
  // The descriptor has one sample for RGB and a second for alpha when asked. Its block is 24 bytes
  // plus 16 per sample, and the leading word counts the whole descriptor including itself: 60 with
  // alpha, 44 without.
  const uint32_t samples = alpha ? 2 : 1, block = 24 + 16 * samples;
  std::vector<uint8_t> d;
  put<uint32_t>(d, 4 + block);
  put<uint32_t>(d, 0);                 // Khronos, basic block
  put<uint32_t>(d, 2 | block << 16);   // version 2
  for (uint8_t v : {uint8_t(163), uint8_t(1), uint8_t(srgb ? 2 : 1), uint8_t(0), uint8_t(3), uint8_t(3),
                    uint8_t(0), uint8_t(0)})
    d.push_back(v);
  put<uint32_t>(d, alpha ? 0x0808 : 0x08);  // bytes per plane
  put<uint32_t>(d, 0);
  for (uint32_t i = 0; i < samples; ++i) {
    const uint32_t channel = i == 0 ? 0 : (15 | (srgb ? 0x10 : 0));  // RGB, then linear AAA
    put<uint32_t>(d, (i * 64) | 63u << 16 | channel << 24);
    put<uint32_t>(d, 0);
    put<uint32_t>(d, 0);
    put<uint32_t>(d, UINT32_MAX);
  }
  return d;
}

std::vector<uint8_t> key_values() {
  std::vector<uint8_t> kv;
  for (const std::string& pair : {std::string("KTXorientation\0rd\0", 18), std::string("KTXwriter\0scenepack tests\0", 26)}) {
    put<uint32_t>(kv, static_cast<uint32_t>(pair.size()));
    kv.insert(kv.end(), pair.begin(), pair.end());
    // Each pair is its byte count, the NUL-separated key and value, then zero padding to a
    // multiple of 4; for example, the 18-byte orientation pair takes 4 + 18 + 2 = 24 bytes.
    kv.resize((kv.size() + 3) & ~size_t{3}, 0);
  }
  return kv;
}

}  // namespace

Etc1s_ktx2 make_etc1s_ktx2(const Etc1s_ktx2_spec& spec) {
  const std::vector<Endpoint> e = endpoints(spec.seed);
  const std::vector<uint32_t> s = selectors(spec.seed);
  // The codebooks and tables are coded once and shared by every level.
  const std::vector<uint8_t> ep = endpoint_section(e), sel = selector_section(s);
  Slice_codes codes;
  const std::vector<uint8_t> tables = table_section(codes);

  // A spec asking for 0 levels still builds one level, while the header keeps spec.levels as
  // given.
  const uint32_t levels = std::max<uint32_t>(1, spec.levels);
  std::vector<std::vector<uint8_t>> rgb(levels), alpha(levels);
  Etc1s_ktx2 out;
  for (uint32_t l = 0; l < levels; ++l) {
    const uint32_t bx = (side(spec.width, l) + 3) / 4, by = (side(spec.height, l) + 3) / 4;
    rgb[l] = slice(codes, l, false, spec.seed, bx, by);
    if (spec.alpha) alpha[l] = slice(codes, l, true, spec.seed, bx, by);
    out.rgba.push_back(expected_pixels(spec, l, e, s));
  }

  const std::vector<uint8_t> dfd = descriptor(spec.alpha, spec.srgb), kvd = key_values();
  // The header is 80 bytes and each level index entry 24, so one level puts the descriptor at 104.
  // The global data starts at the next 8-byte boundary after the key/values.
  const uint64_t dfd_at = 80 + 24ull * levels, kvd_at = dfd_at + dfd.size();
  const uint64_t sgd_at = (kvd_at + kvd.size() + 7) & ~uint64_t{7};
  // The global data holds a 20-byte head of counts and section sizes, 20 bytes per image
  // description, then the three sections.
  const uint64_t sgd_size = 20 + 20ull * levels + ep.size() + sel.size() + tables.size();
  std::vector<uint8_t>& f = out.file;
  f = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
  for (uint32_t v : {0u, 1u, spec.width, spec.height, 0u, 0u, 1u, spec.levels, 1u}) put(f, v);
  for (uint32_t v : {uint32_t(dfd_at), uint32_t(dfd.size()), uint32_t(kvd_at), uint32_t(kvd.size())}) put(f, v);
  put<uint64_t>(f, sgd_at);
  put<uint64_t>(f, sgd_size);
  // Level data follows the global data, smallest level first.
  std::vector<uint64_t> level_at(levels);
  uint64_t at = sgd_at + sgd_size;
  // Offsets are handed out from the smallest level up, so level 0, the largest, ends the file.
  for (uint32_t l = levels; l-- > 0;) {
    level_at[l] = at;
    at += rgb[l].size() + alpha[l].size();
  }
  for (uint32_t l = 0; l < levels; ++l) {
    put<uint64_t>(f, level_at[l]);
    put<uint64_t>(f, rgb[l].size() + alpha[l].size());
    put<uint64_t>(f, 0);
  }
  f.insert(f.end(), dfd.begin(), dfd.end());
  f.insert(f.end(), kvd.begin(), kvd.end());
  // Zero padding up to the aligned start of the global data.
  f.resize(sgd_at, 0);
  put<uint16_t>(f, uint16_t(k_endpoints));
  put<uint16_t>(f, uint16_t(k_selectors));
  for (size_t n : {ep.size(), sel.size(), tables.size(), size_t{0}}) put<uint32_t>(f, uint32_t(n));
  for (uint32_t l = 0; l < levels; ++l) {
    const uint32_t r = uint32_t(rgb[l].size()), a = uint32_t(alpha[l].size());
    // Per image: zero flags, then the rgb slice at offset 0 with its length, and the alpha slice
    // right after it with its length; both are 0 without alpha.
    for (uint32_t v : {0u, 0u, r, spec.alpha ? r : 0u, a}) put(f, v);
  }
  for (const auto* part : {&ep, &sel, &tables}) f.insert(f.end(), part->begin(), part->end());
  for (uint32_t l = levels; l-- > 0;) {
    f.insert(f.end(), rgb[l].begin(), rgb[l].end());
    f.insert(f.end(), alpha[l].begin(), alpha[l].end());
  }
  return out;
}

Etc1s_ktx2_layout etc1s_ktx2_layout(const std::vector<uint8_t>& f) {
  // Reads at fixed header positions, so it fits only files laid out as make_etc1s_ktx2 writes
  // them, and it does no bounds checks.
  auto u32 = [&](uint64_t at) { uint32_t v; std::memcpy(&v, f.data() + at, 4); return uint64_t{v}; };
  auto u64 = [&](uint64_t at) { uint64_t v; std::memcpy(&v, f.data() + at, 8); return v; };
  Etc1s_ktx2_layout l;
  l.dfd = u32(48);
  l.kvd = u32(56);
  l.sgd = u64(64);
  // A level count of 0 counts as one image, as in the writer.
  const uint64_t images = std::max<uint64_t>(1, u32(40));
  l.endpoints = l.sgd + 20 + 20 * images;
  // Each later section starts after the previous one, whose byte count is stored at sgd + 4 and
  // sgd + 8.
  l.selectors = l.endpoints + u32(l.sgd + 4);
  l.tables = l.selectors + u32(l.sgd + 8);
  // The first level index entry holds level 0's offset, which the writer places last in the file.
  l.largest_level = u64(80);
  return l;
}

}  // namespace quarn::testgen
