#pragma once
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "resources/ktx2/container.h"
#include "resources/ktx2/huffman.h"

namespace quarn::i3s::ktx2 {

// Slice coding: a 2 x 2 group of blocks sends one endpoint prediction symbol (2 bits per block:
// left, above, above-left or a delta), or a run of the last symbol sent; a selector symbol is a
// codebook index, a history position, or a run of history position 0.
inline constexpr uint32_t k_pred_left = 0, k_pred_above = 1, k_pred_above_left = 2, k_pred_delta = 3;
inline constexpr uint32_t k_pred_repeat_symbol = 4 * 4 * 4 * 4;
inline constexpr uint32_t k_pred_min_repeat = 3;
inline constexpr uint32_t k_history_rle_threshold = 3;
inline constexpr uint32_t k_history_rle_long = 63;  // the run length follows as a 7-bit varint
inline constexpr uint32_t k_history_run_symbols = 64;
inline constexpr uint32_t k_max_history = 64;

// One ETC1S colour endpoint: a 5-bit base colour and an intensity table index.
struct Endpoint {
  uint8_t r = 0, g = 0, b = 0;
  uint8_t inten = 0;  // 0..7
};

// The global codebooks and slice codes of one file.
struct Codebooks {
  std::vector<Endpoint> endpoints;
  // 16 two-bit selectors: byte j is row j, the pixel of column x at bits 2x. Selector values
  // 0..3 pick the modifiers -b, -a, +a, +b.
  std::vector<uint32_t> selectors;
  Huffman_table endpoint_pred;
  Huffman_table endpoint_delta;
  Huffman_table selector;
  Huffman_table selector_history_rle;
  uint32_t history_size = 0;
};

// The approximate move-to-front list of recently used selector entries that reader and writer
// keep alike: a new codebook reference goes in at a roving position in the upper half, a used
// entry swaps places with the one at half its position.
class Selector_history {
 public:
  explicit Selector_history(uint32_t size) : values_(size, 0), rover_(size / 2) {}
  uint32_t size() const { return static_cast<uint32_t>(values_.size()); }
  uint16_t operator[](uint32_t i) const { return values_[i]; }
  void add(uint16_t v) {
    values_[rover_++] = v;
    if (rover_ == values_.size()) rover_ = size() / 2;
  }
  void use(uint32_t i) {
    if (i != 0) std::swap(values_[i / 2], values_[i]);
  }

 private:
  std::vector<uint16_t> values_;
  uint32_t rover_;
};

// Decodes the endpoint and selector codebooks and the four slice codes of the global data.
// Counts are bounded by the bits of their sections before anything is sized from them. False
// on any malformed section.
bool read_codebooks(const Container& file, Codebooks& out);

// The codebook entries of one block.
struct Block {
  uint16_t endpoint = 0;
  uint16_t selector = 0;
};

// Decodes one slice of blocks_x x blocks_y blocks in memory order into `out` (resized to the
// block count). False when the slice refers outside its codebooks or its own rows, or its codes
// run past its bytes.
bool decode_slice(const Codebooks& books, std::span<const uint8_t> slice, uint32_t blocks_x, uint32_t blocks_y,
                  std::vector<Block>& out);

}  // namespace quarn::i3s::ktx2
