#pragma once
// The ETC1S block rules that the decoder and the encoder share.
#include <cstdint>

namespace quarn::i3s::ktx2 {

// Intensity modifiers (a, b) per table; selector values 0..3 mean -b, -a, +a, +b.
inline constexpr int k_etc1s_modifiers[8][2] = {{2, 8},   {5, 17},  {9, 29},  {13, 42},
                                                 {18, 60}, {24, 80}, {33, 106}, {47, 183}};

constexpr int etc1s_modifier(int table, int selector) {
  const int a = k_etc1s_modifiers[table][0], b = k_etc1s_modifiers[table][1];
  return selector == 0 ? -b : selector == 1 ? -a : selector == 2 ? a : b;
}
constexpr int expand5(int c) { return (c << 3) | (c >> 2); }
constexpr int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
// One channel of an ETC1S texel.
constexpr int etc1s_texel(int c5, int table, int selector) {
  return clamp255(expand5(c5) + etc1s_modifier(table, selector));
}

// Selector entries hold 16 two-bit values: byte j is row j, the pixel of column x at bits 2x.
constexpr int selector_at(uint32_t selectors, int pixel) { return (selectors >> (2 * pixel)) & 3; }

}  // namespace quarn::i3s::ktx2
