#pragma once
// The error measure of the ETC1S encoder and the fitting of endpoints and selectors to pixels.
//
// Errors are measured on sRGB values as luma (Rec. 709 weights) and two colour differences
// (R - Y, B - Y), the colour differences weighted a tenth: ETC1S blocks share one colour and
// vary only in brightness, so luma is what the bits buy, and what the eye sees first.
#include <cstdint>

#include "resources/ktx2/basislz.h"

namespace quarn::i3s::ktx2 {

inline constexpr float k_chroma_weight = 0.1f;

// The 16 pixels of a block as luma and colour differences.
struct Block_ycc {
  float y[16], cr[16], cb[16];
};
// From the 16 red values of a block, then its 16 green and its 16 blue values.
void to_ycc(const uint8_t* rgb, Block_ycc& out);

// The four colours of an endpoint, one per selector value, in the same terms.
struct Palette {
  float y[4], cr[4], cb[4];
};
Palette palette_of(const Endpoint& e);

// Error of the block under the palette, each pixel taking its best selector value; with
// `selectors`, the values chosen (packed as in a selector codebook entry).
float block_error(const Block_ycc& px, const Palette& p);
float block_error(const Block_ycc& px, const Palette& p, uint32_t& selectors);

// Error of every pixel under each selector value, for trying many selector entries.
struct Error_table {
  float e[4][16];  // [selector value][pixel]
};
void error_table(const Block_ycc& px, const Palette& p, Error_table& out);
inline float selector_error(const Error_table& t, uint32_t selectors) {
  float s = 0;
  for (int i = 0; i < 16; ++i) s += t.e[(selectors >> (2 * i)) & 3][i];
  return s;
}

// Sums over a set of pixels from which the error of giving them all one colour follows.
struct Pixel_moments {
  double n = 0, y = 0, yy = 0, cr = 0, cb = 0, cc = 0;
  // Adds pixel `i` of the block.
  void add(const Block_ycc& px, int i) {
    n += 1;
    y += px.y[i];
    yy += double{px.y[i]} * px.y[i];
    cr += px.cr[i];
    cb += px.cb[i];
    cc += double{px.cr[i]} * px.cr[i] + double{px.cb[i]} * px.cb[i];
  }
};

// Finds the endpoint of least total error for many blocks at once: pixels are gathered into a
// histogram of luma with the sums the error needs, so each candidate endpoint costs the same
// whatever the number of pixels. `grey` keeps the three colour channels equal.
class Endpoint_fitter {
 public:
  void clear();
  void add(const Block_ycc& px);
  bool empty() const { return count_ == 0; }
  Endpoint fit(bool grey) const;

 private:
  static constexpr int k_bins = 512;  // luma in steps of 0.5
  Pixel_moments bins_[k_bins];
  double count_ = 0;
};

// The same with every pixel's selector value fixed: the sums are kept per selector value.
class Fixed_selector_fitter {
 public:
  void clear();
  void add(const Block_ycc& px, uint32_t selectors);
  bool empty() const { return count_ == 0; }
  // The best endpoint for these selectors, and its error.
  Endpoint fit(bool grey, float* error) const;

 private:
  Pixel_moments per_value_[4];
  double count_ = 0;
};

}  // namespace quarn::i3s::ktx2
