/*
 * Turns blocks of pixels into the luma and colour-difference terms of the ETC1S error measure, and
 * searches for endpoints. The per-block helpers score a palette against one block, with each pixel
 * taking its best selector value. The two fitters instead gather pixels from many blocks into
 * Pixel_moments sums. Endpoint_fitter bins them by luma, and Fixed_selector_fitter groups them by
 * a given selector value, so fit() scores each candidate endpoint from the sums alone. A fitter is
 * filled by clear() and add() calls before fit() reads it.
 */
#include "resources/ktx2/etc1s_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "resources/ktx2/etc1s.h"

namespace quarn::i3s::ktx2 {

namespace {

// Rec. 709 weights; to_rgb divides by k_wg to recover green, so the three must stay the ones luma
// uses.
constexpr float k_wr = 0.2126f, k_wg = 0.7152f, k_wb = 0.0722f;

float luma(float r, float g, float b) { return k_wr * r + k_wg * g + k_wb * b; }

// The error of giving the pixels of `m` all one colour.
double error_of(const Pixel_moments& m, double y, double cr, double cb) {
  // Expands the sum over the pixels of (y_i - y)^2 plus the weighted squared colour differences,
  // so only the moments of `m` are needed.
  const double e = m.yy - 2 * y * m.y + m.n * y * y +
                   k_chroma_weight * (m.cc - 2 * cr * m.cr - 2 * cb * m.cb + m.n * (cr * cr + cb * cb));
  // Cancellation in the expanded sum can come out slightly negative, and the max floors it at
  // zero.
  return std::max(0.0, e);
}

double clamp_luma(double y) { return std::clamp(y, 0.0, 255.0); }

// A base colour in 8-bit terms from luma and colour differences.
void to_rgb(double y, double cr, double cb, double rgb[3]) {
  // Inverts to_ycc: red and blue follow from their differences, and green from solving the luma
  // equation for g.
  rgb[0] = y + cr;
  rgb[2] = y + cb;
  rgb[1] = (y - k_wr * rgb[0] - k_wb * rgb[2]) / k_wg;
}

// The 5-bit values nearest an 8-bit one: the one below, the one above and one more each way.
int bracket5(double v, int out[4]) {
  // v = 128 gives 128 * 31 / 255 = 15.56, so lo = 15 and the candidates are 14..17; v = 255 gives
  // lo = 31, leaving only 30 and 31.
  const int lo = static_cast<int>(std::floor(v * 31.0 / 255.0));
  int n = 0;
  for (int c = lo - 1; c <= lo + 2; ++c)
    if (c >= 0 && c <= 31) out[n++] = c;
  // A base far outside 0..255 leaves no candidate in range, and the nearer end, 0 or 31, is used.
  if (n == 0) out[n++] = lo < 0 ? 0 : 31;
  return n;
}

// Calls try_endpoint for the 5-bit colours around an 8-bit base.
template <class F>
void around(const double rgb[3], int table, bool grey, F&& try_endpoint) {
  int r[4], g[4], b[4];
  if (grey) {
    // A grey endpoint has one 5-bit value for all three channels, bracketed around the base's
    // luma: at most 4 candidates, against at most 64 for colour.
    const int n = bracket5(luma(float(rgb[0]), float(rgb[1]), float(rgb[2])), r);
    for (int i = 0; i < n; ++i) try_endpoint(Endpoint{uint8_t(r[i]), uint8_t(r[i]), uint8_t(r[i]), uint8_t(table)});
    return;
  }
  const int nr = bracket5(rgb[0], r), ng = bracket5(rgb[1], g), nb = bracket5(rgb[2], b);
  for (int i = 0; i < nr; ++i)
    for (int j = 0; j < ng; ++j)
      for (int k = 0; k < nb; ++k) try_endpoint(Endpoint{uint8_t(r[i]), uint8_t(g[j]), uint8_t(b[k]), uint8_t(table)});
}

}  // namespace

void to_ycc(const uint8_t* rgb, Block_ycc& out) {
  for (int i = 0; i < 16; ++i) {
    const float r = rgb[i], g = rgb[16 + i], b = rgb[32 + i];
    const float y = luma(r, g, b);
    out.y[i] = y;
    out.cr[i] = r - y;
    out.cb[i] = b - y;
  }
}

Palette palette_of(const Endpoint& e) {
  Palette p;
  for (int s = 0; s < 4; ++s) {
    // etc1s_texel clamps each channel to 0..255 before luma is taken, so near black or white the
    // four lumas sit closer together than the modifiers alone would place them.
    const float r = float(etc1s_texel(e.r, e.inten, s)), g = float(etc1s_texel(e.g, e.inten, s));
    const float b = float(etc1s_texel(e.b, e.inten, s));
    p.y[s] = luma(r, g, b);
    p.cr[s] = r - p.y[s];
    p.cb[s] = b - p.y[s];
  }
  return p;
}

void error_table(const Block_ycc& px, const Palette& p, Error_table& out) {
  for (int s = 0; s < 4; ++s)
    for (int i = 0; i < 16; ++i) {
      const float dy = px.y[i] - p.y[s], dr = px.cr[i] - p.cr[s], db = px.cb[i] - p.cb[s];
      out.e[s][i] = dy * dy + k_chroma_weight * (dr * dr + db * db);
    }
}

float block_error(const Block_ycc& px, const Palette& p) {
  Error_table t;
  error_table(px, p, t);
  float sum = 0;
  for (int i = 0; i < 16; ++i) sum += std::min(std::min(t.e[0][i], t.e[1][i]), std::min(t.e[2][i], t.e[3][i]));
  return sum;
}

float block_error(const Block_ycc& px, const Palette& p, uint32_t& selectors) {
  Error_table t;
  error_table(px, p, t);
  float sum = 0;
  selectors = 0;
  for (int i = 0; i < 16; ++i) {
    int best = 0;
    // Only a strictly smaller error replaces best, so ties keep the lower selector value.
    for (int s = 1; s < 4; ++s)
      if (t.e[s][i] < t.e[best][i]) best = s;
    sum += t.e[best][i];
    // Pixel i's value lands at bits 2i, the layout selector_at reads.
    selectors |= uint32_t(best) << (2 * i);
  }
  return sum;
}

void Endpoint_fitter::clear() {
  std::fill(std::begin(bins_), std::end(bins_), Pixel_moments{});
  count_ = 0;
}

void Endpoint_fitter::add(const Block_ycc& px) {
  // Bin i holds luma in [i/2, (i+1)/2): luma 100.3 goes to bin 200 and 255 to bin 510, and the
  // clamp sends any out-of-range value to an end bin.
  for (int i = 0; i < 16; ++i) bins_[std::clamp(static_cast<int>(px.y[i] * 2), 0, k_bins - 1)].add(px, i);
  count_ += 16;
}

Endpoint Endpoint_fitter::fit(bool grey) const {
  // Prefix sums: the moments of bins [lo, hi) are prefix[hi] - prefix[lo].
  static thread_local Pixel_moments prefix[k_bins + 1];
  prefix[0] = {};
  for (int i = 0; i < k_bins; ++i) {
    const Pixel_moments& a = prefix[i];
    const Pixel_moments& b = bins_[i];
    prefix[i + 1] = {a.n + b.n, a.y + b.y, a.yy + b.yy, a.cr + b.cr, a.cb + b.cb, a.cc + b.cc};
  }
  auto range = [&](int lo, int hi) {
    const Pixel_moments& a = prefix[lo];
    const Pixel_moments& b = prefix[hi];
    return Pixel_moments{b.n - a.n, b.y - a.y, b.yy - a.yy, b.cr - a.cr, b.cb - a.cb, b.cc - a.cc};
  };
  // Bins whose centre lies below the midpoint of two neighbouring luma values take the lower.
  auto split_bins = [](const float y[4], int cut[5]) {
    cut[0] = 0;
    cut[4] = k_bins;
    // Bin i has centre i/2 + 0.25, which is below the midpoint (y[s] + y[s+1]) / 2 exactly when i
    // < y[s] + y[s+1] - 0.5. Lumas 100 and 110 cut at ceil(209.5) = 210: bin 209 (centre 104.75)
    // goes low and bin 210 (centre 105.25) goes high. The clamp keeps the cuts non-decreasing and
    // within the bins.
    for (int s = 0; s < 3; ++s)
      cut[s + 1] = std::clamp(static_cast<int>(std::ceil(y[s] + y[s + 1] - 0.5f)), cut[s], k_bins);
  };
  const Pixel_moments all = range(0, k_bins);
  // With no pixels added, the default endpoint is returned.
  if (all.n == 0) return {};
  const double mean_cr = all.cr / all.n, mean_cb = all.cb / all.n;

  Endpoint best{};
  double best_error = std::numeric_limits<double>::max();
  int lowest = 0, highest = k_bins - 1;
  while (bins_[lowest].n == 0) ++lowest;
  while (bins_[highest].n == 0) --highest;
  // The luma halfway between the lower edge of the lowest bin (lowest / 2) and the upper edge of
  // the highest ((highest + 1) / 2).
  const double midrange = (lowest + highest + 1) / 4.0;
  for (int table = 0; table < 8; ++table) {
    // Alternate between the selector values' ranges and the base luma that fits them best,
    // from the mean and from the middle of the range: from the mean alone, pixels at the two
    // ends (alpha of 0 and 255) can settle on the inner modifiers and never reach the ends.
    double base = 0, base_error = std::numeric_limits<double>::max();
    for (double start : {all.y / all.n, midrange}) {
      double b = start, err = 0;
      for (int it = 0; it < 3; ++it) {
        float y[4];
        for (int s = 0; s < 4; ++s) y[s] = float(b + etc1s_modifier(table, s));
        int cut[5];
        split_bins(y, cut);
        double shift = 0;
        for (int s = 0; s < 4; ++s) shift += range(cut[s], cut[s + 1]).n * etc1s_modifier(table, s);
        // With each bin's selector value fixed by the cuts, the base that minimises the summed
        // luma error is the mean luma less the count-weighted mean modifier.
        b = (all.y - shift) / all.n;
        // Only the last pass is scored, by luma with the texel luma clamped to 0..255. With the
        // colour differences zero, the colour term adds the same all.cc-based amount for every
        // base, so it does not sway the choice.
        if (it == 2)
          for (int s = 0; s < 4; ++s) err += error_of(range(cut[s], cut[s + 1]), clamp_luma(b + etc1s_modifier(table, s)), 0, 0);
      }
      if (err < base_error) base_error = err, base = b;
    }
    double rgb[3];
    // The colour differences are the mean over all pixels, as the block has one base colour; grey
    // forces them to zero.
    to_rgb(base, grey ? 0 : mean_cr, grey ? 0 : mean_cb, rgb);
    around(rgb, table, grey, [&](const Endpoint& e) {
      const Palette p = palette_of(e);
      int cut[5];
      // Each candidate is scored with the bins re-split on its own palette's lumas, since 5-bit
      // quantising and clamping move them off the base plus the modifiers.
      split_bins(p.y, cut);
      double err = 0;
      for (int s = 0; s < 4; ++s) err += error_of(range(cut[s], cut[s + 1]), p.y[s], p.cr[s], p.cb[s]);
      // Tables and candidates are tried in order, and only a strictly smaller error wins, so ties
      // keep the earlier one.
      if (err < best_error) best_error = err, best = e;
    });
  }
  return best;
}

void Fixed_selector_fitter::clear() {
  std::fill(std::begin(per_value_), std::end(per_value_), Pixel_moments{});
  count_ = 0;
}

void Fixed_selector_fitter::add(const Block_ycc& px, uint32_t selectors) {
  for (int i = 0; i < 16; ++i) per_value_[selector_at(selectors, i)].add(px, i);
  count_ += 16;
}

Endpoint Fixed_selector_fitter::fit(bool grey, float* error) const {
  Pixel_moments all;
  // The base needs only n and the first-order sums; error_of later reads the full moments of each
  // selector value's group.
  for (const Pixel_moments& m : per_value_) all.n += m.n, all.y += m.y, all.cr += m.cr, all.cb += m.cb;
  Endpoint best{};
  double best_error = std::numeric_limits<double>::max();
  if (all.n == 0) {
    if (error) *error = 0;
    return best;
  }
  for (int table = 0; table < 8; ++table) {
    double shift = 0;
    // 10 pixels on value 3 and 6 on value 0 under table 0 give shift = 10 * 8 - 6 * 8 = 32, which
    // lowers the base below the mean luma by 32 / 16 = 2.
    for (int s = 0; s < 4; ++s) shift += per_value_[s].n * etc1s_modifier(table, s);
    double rgb[3];
    to_rgb((all.y - shift) / all.n, grey ? 0 : all.cr / all.n, grey ? 0 : all.cb / all.n, rgb);
    around(rgb, table, grey, [&](const Endpoint& e) {
      const Palette p = palette_of(e);
      double err = 0;
      for (int s = 0; s < 4; ++s) err += error_of(per_value_[s], p.y[s], p.cr[s], p.cb[s]);
      if (err < best_error) best_error = err, best = e;
    });
  }
  // The total weighted error of the chosen endpoint over every added pixel.
  if (error) *error = static_cast<float>(best_error);
  return best;
}

}  // namespace quarn::i3s::ktx2
