/*
 * Turns ETC1S blocks, each a pair of references into the endpoint and selector codebooks, into
 * RGBA8 pixels, BC1, BC3 or ETC2 RGBA blocks. The Block_writer constructor precomputes a palette
 * per endpoint and, per selector, its set of used values and its ETC1 index bytes. The BC1, BC4
 * and EAC endpoint choices depend only on an endpoint's channel value, its intensity table and
 * that value set. So they come from process-wide tables built once in function-local statics
 * (combos, bc1_tables, bc4_table, field_maps), from a lazily filled atomic cache (eac_choice), or
 * from a per-writer cache (bc1_choices_). Encoding a block is then a lookup plus a remap of its
 * selector fields.
 */
#include "resources/ktx2/block_output.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "resources/ktx2/etc1s.h"

namespace quarn::i3s::ktx2 {

namespace {

// ETC1 pixel index (MSB, LSB) of each selector value.
constexpr uint8_t k_etc1_index[4] = {3, 2, 0, 1};
// EAC modifier tables.
constexpr int k_eac[16][8] = {
    {-3, -6, -9, -15, 2, 5, 8, 14}, {-3, -7, -10, -13, 2, 6, 9, 12}, {-2, -5, -8, -13, 1, 4, 7, 12},
    {-2, -4, -6, -13, 1, 3, 5, 12}, {-3, -6, -8, -12, 2, 5, 7, 11},  {-3, -7, -9, -11, 2, 6, 8, 10},
    {-4, -7, -8, -11, 3, 6, 7, 10}, {-3, -5, -8, -11, 2, 4, 7, 10},  {-2, -6, -8, -10, 1, 5, 7, 9},
    {-2, -5, -8, -10, 1, 4, 7, 9},  {-2, -4, -8, -10, 1, 3, 7, 9},   {-2, -5, -7, -10, 1, 4, 6, 9},
    {-3, -4, -7, -10, 2, 3, 6, 9},  {-1, -2, -3, -10, 0, 1, 2, 9},   {-4, -6, -8, -9, 3, 5, 7, 8},
    {-3, -5, -7, -9, 2, 4, 6, 8}};
// An EAC block whose every pixel decodes to 255: base 255, multiplier 1, table 13, index 4 (+0).
constexpr uint8_t k_eac_opaque[8] = {0xFF, 0x1D, 0x92, 0x49, 0x24, 0x92, 0x49, 0x24};

// Output choices depend only on the endpoint and on which of the four selector values a block
// uses: a set given as a 4-bit mask, stored less one (0..14).
constexpr int k_masks = 15;
// m + 1 is the bit set of used values; e.g. m = 4 is 0b101, so two values (0 and 2).
int mask_count(int m) { return std::popcount(unsigned(m + 1)); }
// The i-th selector value (ascending) of mask m.
int mask_value(int m, int i) {
  // Walks the set bits upward, counting i down at each one: for m = 4 and i = 1 it passes bit 0,
  // then returns 2. The fallback 3 is reached only when i is not below mask_count(m).
  for (int s = 0; s < 4; ++s)
    if (((m + 1) >> s) & 1 && i-- == 0) return s;
  return 3;
}

// Widens 6 bits to 8 by repeating the top bits: 63 gives 252 | 3 = 255, and 32 gives 130.
int expand6(int c) { return (c << 2) | (c >> 4); }
int texel(int c5, int table, int selector) { return etc1s_texel(c5, table, selector); }

// Sets one bit per selector value seen in the 16 two-bit fields; a selector using only 1 and 3
// gives 0b1010 = 10, stored as 9. The result is never negative, since every block uses at least
// one value.
int mask_of(uint32_t selector) {
  unsigned used = 0;
  for (int p = 0; p < 16; ++p) used |= 1u << ((selector >> (2 * p)) & 3);
  return int(used) - 1;
}

// --- BC1 -------------------------------------------------------------------------------------
// The colours of a block lie on one line through the base colour, each channel apart. For every
// non-decreasing assignment of the used selector values to the four BC1 palette positions,
// each channel's best pair of endpoints is found once per process; a block then only picks the
// assignment whose three channel errors sum lowest.

struct Combo {
  // Value set, stored less one (0..14).
  uint8_t mask;
  uint8_t position[4];  // palette position (0 = first endpoint, 3 = second) of used value i
};

// list holds every mask's combos back to back; start and count give each mask's slice.
struct Combos {
  std::vector<Combo> list;
  uint16_t start[k_masks] = {};
  uint16_t count[k_masks] = {};
};

const Combos& combos() {
  static const Combos all = [] {
    Combos c;
    for (int r = 0; r < k_masks; ++r) {
      const int n = mask_count(r);
      c.start[r] = static_cast<uint16_t>(c.list.size());
      // Every 4^n position code is tried and only the non-decreasing ones are kept. That is 4, 10,
      // 20 or 35 combos for n = 1..4, so 191 over all 15 masks, which fits uint16_t.
      for (int code = 0; code < (1 << (2 * n)); ++code) {
        Combo combo{static_cast<uint8_t>(r), {}};
        bool sorted = true;
        for (int i = 0; i < n; ++i) {
          combo.position[i] = static_cast<uint8_t>((code >> (2 * i)) & 3);
          if (i > 0 && combo.position[i] < combo.position[i - 1]) sorted = false;
        }
        if (sorted) c.list.push_back(combo);
      }
      c.count[r] = static_cast<uint16_t>(c.list.size() - c.start[r]);
    }
    return c;
  }();
  return all;
}

// The four-colour BC1 palette with its integer division: a = 0 and b = 255 give 0, 85, 170, 255.
int bc1_interpolate(int a, int b, int position) {
  switch (position) {
    case 0: return a;
    case 1: return (2 * a + b) / 3;
    case 2: return (a + 2 * b) / 3;
    default: return b;
  }
}

struct Channel_fit {
  uint8_t low = 0, high = 0;  // quantised endpoints at positions 0 and 3
  uint32_t error = 0;
};

// Least squares over the real line gives the neighbourhood; the quantised pairs around it are
// then tried with the decoder's own arithmetic.
Channel_fit fit_channel(const int* values, const uint8_t* position, int n, int bits) {
  // Solves the 2x2 normal equations for the endpoint pair (a, b) minimising the sum of (w0 a + w1
  // b - v)^2, where w1 is position/3. When every position is equal the determinant is 0, and both
  // endpoints start at the mean. Then at most 17 x 17 quantised pairs around (qa, qb) are scored
  // after expansion to 8 bits; ties keep the first pair found.
  const int top = (1 << bits) - 1;
  double s00 = 0, s01 = 0, s11 = 0, r0 = 0, r1 = 0, mean = 0;
  for (int i = 0; i < n; ++i) {
    const double w1 = position[i] / 3.0, w0 = 1.0 - w1;
    s00 += w0 * w0, s01 += w0 * w1, s11 += w1 * w1, r0 += w0 * values[i], r1 += w1 * values[i];
    mean += values[i];
  }
  mean /= n;
  double a = mean, b = mean;
  const double det = s00 * s11 - s01 * s01;
  if (std::fabs(det) > 1e-9) {
    a = (r0 * s11 - r1 * s01) / det;
    b = (s00 * r1 - s01 * r0) / det;
  }
  // Maps 0..255 to 0..top with rounding; e.g. 128 with 5 bits is lround(15.56) = 16.
  auto quantise = [top](double v) { return std::clamp(static_cast<int>(std::lround(v * top / 255.0)), 0, top); };
  const int qa = quantise(a), qb = quantise(b);
  Channel_fit best{0, 0, UINT32_MAX};
  for (int lo = std::max(0, qa - 8); lo <= std::min(top, qa + 8); ++lo) {
    for (int hi = std::max(0, qb - 8); hi <= std::min(top, qb + 8); ++hi) {
      const int ea = bits == 5 ? expand5(lo) : expand6(lo), eb = bits == 5 ? expand5(hi) : expand6(hi);
      uint32_t error = 0;
      for (int i = 0; i < n; ++i) {
        const int d = bc1_interpolate(ea, eb, position[i]) - values[i];
        error += static_cast<uint32_t>(d * d);
      }
      if (error < best.error) best = {static_cast<uint8_t>(lo), static_cast<uint8_t>(hi), error};
    }
  }
  return best;
}

// fits[bits 5 or 6][(colour * 8 + table) * combo count + combo]
struct Bc1_tables {
  // fits[0] is the 5-bit fit used for red and blue, fits[1] the 6-bit fit for green; each holds 32
  // x 8 x 191 entries.
  std::vector<Channel_fit> fits[2];
};

const Bc1_tables& bc1_tables() {
  static const Bc1_tables tables = [] {
    const Combos& c = combos();
    const size_t n = c.list.size();
    Bc1_tables t;
    for (int k = 0; k < 2; ++k) {
      t.fits[k].resize(32 * 8 * n);
      for (int colour = 0; colour < 32; ++colour)
        for (int table = 0; table < 8; ++table)
          for (size_t i = 0; i < n; ++i) {
            const Combo& combo = c.list[i];
            const int count = mask_count(combo.mask);
            int values[4];
            // Channels are fitted apart, so one table, indexed by a channel's 5-bit value and the
            // intensity table, serves all three.
            for (int s = 0; s < count; ++s) values[s] = texel(colour, table, mask_value(combo.mask, s));
            t.fits[k][(colour * 8 + table) * n + i] = fit_channel(values, combo.position, count, k == 0 ? 5 : 6);
          }
    }
    return t;
  }();
  return tables;
}

// Rewrites each 2-bit field of a byte through a map of four 2-bit values: [map][byte].
const std::array<uint8_t, 256 * 256>& field_maps() {
  // Map 228 (0b11100100) is the identity: field value v maps to (228 >> 2v) & 3 = v. The table
  // takes 64 KiB.
  static const auto maps = [] {
    std::array<uint8_t, 256 * 256> m{};
    for (int map = 0; map < 256; ++map)
      for (int byte = 0; byte < 256; ++byte) {
        int out = 0;
        for (int f = 0; f < 4; ++f) out |= ((map >> (2 * ((byte >> (2 * f)) & 3))) & 3) << (2 * f);
        m[map * 256 + byte] = static_cast<uint8_t>(out);
      }
    return m;
  }();
  return maps;
}

// One byte lookup per four pixels, so all 16 selector fields go through the same map.
uint32_t map_fields(uint32_t selector, uint32_t map) {
  const uint8_t* m = field_maps().data() + map * 256;
  return uint32_t{m[selector & 0xFF]} | uint32_t{m[(selector >> 8) & 0xFF]} << 8 |
         uint32_t{m[(selector >> 16) & 0xFF]} << 16 | uint32_t{m[selector >> 24]} << 24;
}

// --- BC4 and EAC: one 8-bit channel per (colour, table, range) -------------------------------

int table_entry(int colour, int table, int mask) { return (colour * 8 + table) * k_masks + mask; }

// Packed choice: a0 | a1 << 8 | index of selector value s << (16 + 3 s).
uint32_t fit_bc4(const int* values, int n) {
  // BC4 decoding: a0 > a1 gives eight values with six interpolated, e.g. a0 = 255 and a1 = 0 give
  // p[2] = (6*255 + 3)/7 = 219. Otherwise there are four interpolated values plus exact 0 and 255.
  auto palette = [](int a0, int a1, int* p) {
    p[0] = a0, p[1] = a1;
    if (a0 > a1) {
      for (int i = 2; i < 8; ++i) p[i] = ((8 - i) * a0 + (i - 1) * a1 + 3) / 7;
    } else {
      for (int i = 2; i < 6; ++i) p[i] = ((6 - i) * a0 + (i - 1) * a1 + 2) / 5;
      p[6] = 0, p[7] = 255;
    }
  };
  uint32_t best_error = UINT32_MAX, best = 0;
  auto consider = [&](int a0, int a1) {
    int p[8];
    palette(a0, a1, p);
    uint32_t error = 0, choice = uint32_t(a0) | uint32_t(a1) << 8;
    for (int s = 0; s < n; ++s) {
      // Ties keep the lowest palette index.
      int bi = 0, bd = INT32_MAX;
      for (int i = 0; i < 8; ++i) {
        const int d = (p[i] - values[s]) * (p[i] - values[s]);
        if (d < bd) bd = d, bi = i;
      }
      error += static_cast<uint32_t>(bd);
      // Three bits per used value i; with n at most 4 this fills bits 16..27.
      choice |= uint32_t(bi) << (16 + 3 * s);
    }
    if (error < best_error) best_error = error, best = choice;
  };
  const int lo = *std::min_element(values, values + n), hi = *std::max_element(values, values + n);
  // Eight-value form: a0 near the maximum and a1 near the minimum, each in a window of up to 33.
  // a0 must exceed a1, because an equal pair would decode in the six-value form.
  for (int a0 = std::max(0, hi - 8); a0 <= std::min(255, hi + 24); ++a0)
    for (int a1 = std::max(0, lo - 24); a1 <= std::min(255, lo + 8); ++a1)
      if (a0 > a1) consider(a0, a1);
  // The six-value form also holds 0 and 255 exactly, which frees its endpoints for the rest.
  int in_lo = 255, in_hi = 0;
  for (int s = 0; s < n; ++s)
    if (values[s] != 0 && values[s] != 255) in_lo = std::min(in_lo, values[s]), in_hi = std::max(in_hi, values[s]);
  // If every value is 0 or 255, in_lo stays above in_hi; both reset to 0 so the search still runs
  // near 0.
  if (in_lo > in_hi) in_lo = in_hi = 0;
  // a1 >= a0 keeps this search in the six-value form.
  for (int a0 = std::max(0, in_lo - 4); a0 <= std::min(255, in_lo + 4); ++a0)
    for (int a1 = std::max(a0, in_hi - 4); a1 <= std::min(255, in_hi + 4); ++a1) consider(a0, a1);
  return best;
}

const std::vector<uint32_t>& bc4_table() {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(32 * 8 * k_masks);
    for (int colour = 0; colour < 32; ++colour)
      for (int inten = 0; inten < 8; ++inten)
        for (int r = 0; r < k_masks; ++r) {
          int values[4];
          const int n = mask_count(r);
          for (int s = 0; s < n; ++s) values[s] = texel(colour, inten, mask_value(r, s));
          const uint32_t fit = fit_bc4(values, n);
          // Move the indices from "used value i" to "selector value s".
          uint32_t by_selector = fit & 0xFFFF;
          // After this shift, a block's selector value s indexes the fit directly, as bc3()
          // expects.
          for (int s = 0; s < n; ++s) by_selector |= ((fit >> (16 + 3 * s)) & 7) << (16 + 3 * mask_value(r, s));
          t[table_entry(colour, inten, r)] = by_selector;
        }
    return t;
  }();
  return table;
}

// Packed choice: base | multiplier << 8 | table << 12 | index of selector value s << (16 + 3 s).
// The search tries every table and multiplier with the bases that hit one of the values exactly.
uint32_t fit_eac(const int* values, int n) {
  // Up to 16 tables x 15 multipliers x n values x 8 modifiers candidate bases. Multiplier 0 is
  // never tried. A candidate stops being scored once its partial error reaches the best so far.
  uint32_t best_error = UINT32_MAX, best = 0;
  for (int table = 0; table < 16; ++table) {
    for (int mult = 1; mult < 16; ++mult) {
      for (int s0 = 0; s0 < n; ++s0) {
        for (int k0 = 0; k0 < 8; ++k0) {
          // The base that puts values[s0] on modifier k0; e.g. value 200, table 0, k0 = 3 (-15)
          // and multiplier 2 give base 230.
          const int base = clamp255(values[s0] - k_eac[table][k0] * mult);
          uint32_t error = 0, indices = 0;
          for (int s = 0; s < n && error < best_error; ++s) {
            int bi = 0, bd = INT32_MAX;
            for (int k = 0; k < 8; ++k) {
              const int d = clamp255(base + k_eac[table][k] * mult) - values[s];
              if (d * d < bd) bd = d * d, bi = k;
            }
            error += static_cast<uint32_t>(bd);
            indices |= uint32_t(bi) << (16 + 3 * s);
          }
          if (error < best_error) {
            best_error = error;
            // Base in bits 0..7, multiplier in 8..11, table in 12..15, indices from bit 16.
            best = uint32_t(base) | uint32_t(mult) << 8 | uint32_t(table) << 12 | indices;
          }
        }
      }
    }
  }
  return best;
}

// Computed on first use of an entry (a search of some 10^5 steps), shared by every thread; two
// threads that race on an entry store the same value.
uint32_t eac_choice(int colour, int inten, int r) {
  // The array starts zeroed. Bit 31 marks a computed entry, because a fit never reaches it (its
  // indices end at bit 27). The whole value goes through one atomic store, so relaxed order is
  // enough.
  static std::array<std::atomic<uint32_t>, 32 * 8 * k_masks> cache{};
  constexpr uint32_t k_known = 1u << 31;
  std::atomic<uint32_t>& slot = cache[table_entry(colour, inten, r)];
  uint32_t v = slot.load(std::memory_order_relaxed);
  if (v & k_known) return v;
  int values[4];
  const int n = mask_count(r);
  for (int s = 0; s < n; ++s) values[s] = texel(colour, inten, mask_value(r, s));
  const uint32_t fit = fit_eac(values, n);
  v = (fit & 0xFFFF) | k_known;
  for (int s = 0; s < n; ++s) v |= ((fit >> (16 + 3 * s)) & 7) << (16 + 3 * mask_value(r, s));
  slot.store(v, std::memory_order_relaxed);
  return v;
}

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

Block_writer::Block_writer(const Codebooks& books) : books_(books) {
  // Each colour packs R | G << 8 | B << 16 with alpha 255 on top, which is R, G, B, A byte order
  // on a little-endian machine.
  palette_.resize(books.endpoints.size() * 4);
  for (size_t e = 0; e < books.endpoints.size(); ++e) {
    const Endpoint& p = books.endpoints[e];
    for (int s = 0; s < 4; ++s)
      palette_[4 * e + s] = uint32_t(texel(p.r, p.inten, s)) | uint32_t(texel(p.g, p.inten, s)) << 8 |
                            uint32_t(texel(p.b, p.inten, s)) << 16 | 0xFF000000u;
  }
  selector_mask_.resize(books.selectors.size());
  etc1_selectors_.resize(books.selectors.size());
  for (size_t i = 0; i < books.selectors.size(); ++i) {
    const uint32_t sel = books.selectors[i];
    selector_mask_[i] = static_cast<uint8_t>(mask_of(sel));
    uint32_t msb = 0, lsb = 0;
    // Selector fields are row-major (bit 8y + 2x). ETC1 index bits are column-major (bit 4x + y)
    // and split into MSB and LSB planes; e.g. pixel x = 1, y = 0 goes to bit 4 of each plane.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        const int index = k_etc1_index[(sel >> (8 * y + 2 * x)) & 3];
        msb |= uint32_t(index >> 1) << (x * 4 + y);
        lsb |= uint32_t(index & 1) << (x * 4 + y);
      }
    // Each plane is stored high byte first.
    const uint8_t bytes[4] = {uint8_t(msb >> 8), uint8_t(msb), uint8_t(lsb >> 8), uint8_t(lsb)};
    std::memcpy(&etc1_selectors_[i], bytes, 4);
  }
  // Zero marks an entry not yet computed; bc1_choice sets bit 63, so a computed entry is never
  // zero.
  bc1_choices_.assign(books.endpoints.size() * k_masks, 0);
}

void Block_writer::rgba32(const Block* rgb, const Block* alpha, uint32_t width, uint32_t height,
                          uint8_t* out) const {
  // Partial blocks count: a width of 10 gives 3 blocks across.
  const uint32_t blocks_x = (width + 3) / 4, blocks_y = (height + 3) / 4;
  for (uint32_t by = 0; by < blocks_y; ++by) {
    for (uint32_t bx = 0; bx < blocks_x; ++bx) {
      const uint64_t b = uint64_t{by} * blocks_x + bx;
      const uint32_t* colours = &palette_[4 * size_t{rgb[b].endpoint}];
      const uint32_t sel = books_.selectors[rgb[b].selector];
      const uint32_t* alphas = alpha ? &palette_[4 * size_t{alpha[b].endpoint}] : nullptr;
      const uint32_t alpha_sel = alpha ? books_.selectors[alpha[b].selector] : 0;
      // Edge blocks write only the pixels inside the level: width 10 and bx = 2 give cols = 2.
      const uint32_t rows = std::min(4u, height - by * 4), cols = std::min(4u, width - bx * 4);
      for (uint32_t y = 0; y < rows; ++y) {
        uint8_t* row = out + ((uint64_t{by} * 4 + y) * width + uint64_t{bx} * 4) * 4;
        for (uint32_t x = 0; x < cols; ++x) {
          const uint32_t shift = 8 * y + 2 * x;
          uint32_t px = colours[(sel >> shift) & 3];
          // Alpha is the green byte of the alpha slice's palette colour, moved from bits 8..15 to
          // bits 24..31.
          if (alphas) px = (px & 0x00FFFFFFu) | (alphas[(alpha_sel >> shift) & 3] & 0xFF00u) << 16;
          std::memcpy(row + 4 * x, &px, 4);
        }
      }
    }
  }
}

// Red and blue use the 5-bit fits, green the 6-bit ones, all at the endpoint's intensity table.
// The combo with the least summed error in this mask's slice wins. Result: c0 | c1 << 16 | map <<
// 32 | bit 63 as the computed flag.
uint64_t Block_writer::bc1_choice(uint32_t endpoint, uint32_t mask) {
  uint64_t& slot = bc1_choices_[size_t{endpoint} * k_masks + mask];
  if (slot != 0) return slot;
  const Combos& c = combos();
  const Bc1_tables& t = bc1_tables();
  const size_t n = c.list.size();
  const Endpoint& e = books_.endpoints[endpoint];
  const Channel_fit* fr = &t.fits[0][(e.r * 8 + e.inten) * n];
  const Channel_fit* fg = &t.fits[1][(e.g * 8 + e.inten) * n];
  const Channel_fit* fb = &t.fits[0][(e.b * 8 + e.inten) * n];
  uint32_t best_error = UINT32_MAX, best = c.start[mask];
  for (uint32_t i = c.start[mask]; i < uint32_t{c.start[mask]} + c.count[mask]; ++i) {
    const uint32_t error = fr[i].error + fg[i].error + fb[i].error;
    if (error < best_error) best_error = error, best = i;
  }
  const uint16_t first = static_cast<uint16_t>(fr[best].low << 11 | fg[best].low << 5 | fb[best].low);
  const uint16_t second = static_cast<uint16_t>(fr[best].high << 11 | fg[best].high << 5 | fb[best].high);
  // Four-colour mode needs colour0 > colour1: swap the endpoints and mirror the positions when
  // they come the other way; equal endpoints need no index but 0.
  constexpr uint8_t k_index_of_position[4] = {0, 2, 3, 1};
  uint32_t map = 0;
  for (int s = 0; s < mask_count(int(mask)); ++s) {
    const int p = c.list[best].position[s];
    // BC1 index 2 is (2 c0 + c1)/3 and index 3 is (c0 + 2 c1)/3, so position 1 maps to index 2
    // when first is colour0. When the endpoints swap, positions mirror to 3 - p. Map fields of
    // values the mask lacks stay 0; no pixel of such a block uses them.
    const int index = first > second ? k_index_of_position[p] : first < second ? k_index_of_position[3 - p] : 0;
    map |= uint32_t(index) << (2 * mask_value(int(mask), s));
  }
  const uint16_t c0 = std::max(first, second), c1 = std::min(first, second);
  slot = uint64_t{c0} | uint64_t{c1} << 16 | uint64_t{map} << 32 | uint64_t{1} << 63;
  return slot;
}

void Block_writer::bc1(const Block* rgb, uint64_t count, uint8_t* out) {
  // Not const: bc1_choice fills bc1_choices_ on first use.
  for (uint64_t b = 0; b < count; ++b, out += 8) {
    const uint32_t sel = books_.selectors[rgb[b].selector];
    const uint64_t choice = bc1_choice(rgb[b].endpoint, selector_mask_[rgb[b].selector]);
    put16(out, static_cast<uint16_t>(choice));
    put16(out + 2, static_cast<uint16_t>(choice >> 16));
    // Bits 32..39 of the choice are the map that turns each selector field into its BC1 index.
    put32(out + 4, map_fields(sel, static_cast<uint32_t>(choice >> 32) & 0xFF));
  }
}

void Block_writer::bc3(const Block* rgb, const Block* alpha, uint64_t count, uint8_t* out) {
  const std::vector<uint32_t>& table = bc4_table();
  for (uint64_t b = 0; b < count; ++b) {
    if (alpha) {
      const Endpoint& e = books_.endpoints[alpha[b].endpoint];
      const uint32_t sel = books_.selectors[alpha[b].selector];
      // The BC4 fit uses the green channel of the alpha slice's endpoint.
      const uint32_t fit = table[table_entry(e.g, e.inten, selector_mask_[alpha[b].selector])];
      uint64_t bits = 0;
      // Three bits per pixel in row-major pixel order, the first pixel lowest; the 48 bits go out
      // little-endian.
      for (int p = 0; p < 16; ++p) bits |= uint64_t{(fit >> (16 + 3 * ((sel >> (2 * p)) & 3))) & 7} << (3 * p);
      out[0] = static_cast<uint8_t>(fit);
      out[1] = static_cast<uint8_t>(fit >> 8);
      for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (8 * i));
    } else {
      // a0 = a1 = 255 selects the six-value form, and index 0 decodes every pixel to 255.
      const uint8_t opaque[8] = {255, 255, 0, 0, 0, 0, 0, 0};
      std::memcpy(out, opaque, 8);
    }
    // Reuses bc1() for one block, sharing its per-writer cache.
    bc1(rgb + b, 1, out + 8);
    out += 16;
  }
}

void Block_writer::etc2_rgba(const Block* rgb, const Block* alpha, uint64_t count, uint8_t* out) const {
  for (uint64_t b = 0; b < count; ++b, out += 16) {
    if (alpha) {
      const Endpoint& e = books_.endpoints[alpha[b].endpoint];
      const uint32_t sel = books_.selectors[alpha[b].selector];
      const uint32_t fit = eac_choice(e.g, e.inten, selector_mask_[alpha[b].selector]);
      // Indices run down the columns, the first pixel in the highest bits.
      uint64_t bits = 0;
      for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) {
          const uint32_t s = (sel >> (8 * y + 2 * x)) & 3;
          // Pixel (x, y) lands at bit 45 - 3(4x + y), so pixel (0, 0) holds bits 45..47 and the
          // bytes go out high byte first.
          bits |= uint64_t{(fit >> (16 + 3 * s)) & 7} << (45 - 3 * (4 * x + y));
        }
      out[0] = static_cast<uint8_t>(fit);
      // Multiplier in the high nibble, table index in the low nibble.
      out[1] = static_cast<uint8_t>(((fit >> 8) & 0xF) << 4 | ((fit >> 12) & 0xF));
      for (int i = 0; i < 6; ++i) out[2 + i] = static_cast<uint8_t>(bits >> (40 - 8 * i));
    } else {
      std::memcpy(out, k_eac_opaque, 8);
    }
    const Endpoint& e = books_.endpoints[rgb[b].endpoint];
    // Differential mode with zero deltas, both sub-blocks on the same table, no flip.
    out[8] = static_cast<uint8_t>(e.r << 3);
    out[9] = static_cast<uint8_t>(e.g << 3);
    out[10] = static_cast<uint8_t>(e.b << 3);
    // Intensity codeword in bits 7..5 and 4..2, differential bit 1 set, flip bit 0 clear.
    out[11] = static_cast<uint8_t>(e.inten << 5 | e.inten << 2 | 2);
    std::memcpy(out + 12, &etc1_selectors_[rgb[b].selector], 4);
  }
}

}  // namespace quarn::i3s::ktx2
