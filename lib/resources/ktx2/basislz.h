#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "resources/ktx2/container.h"
#include "resources/ktx2/huffman.h"

namespace quarn::i3s::ktx2 {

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
