#pragma once
// Writes the BasisLZ sections that read_codebooks and decode_slice read: the endpoint and
// selector codebooks, the four slice codes with the selector history size, and the slices.
#include <cstdint>
#include <span>
#include <vector>

#include "resources/ktx2/basislz.h"
#include "resources/ktx2/huffman.h"

namespace quarn::i3s::ktx2 {

// How one block of a slice is coded: its endpoint (taken from the left, above or above-left
// block, or sent as a delta from the previous block's) and its selector (sent as a codebook
// index, or as a position in the selector history, which the writer keeps as the reader does).
struct Block_code {
  uint16_t endpoint = 0;
  uint16_t selector = 0;           // codebook index (the history entry's value when from history)
  uint8_t pred = k_pred_delta;     // how the endpoint is found
  int8_t history = -1;             // history position, or -1 for a codebook index
};

struct Slice_plan {
  uint32_t blocks_x = 0, blocks_y = 0;
  std::vector<Block_code> blocks;  // rows from the top
};

std::vector<uint8_t> write_endpoint_codebook(std::span<const Endpoint> endpoints);
std::vector<uint8_t> write_selector_codebook(std::span<const uint32_t> selectors);

// The slice codes, made from the symbol counts of every slice of the file.
struct Slice_codes {
  Huffman_code pred, delta, selector, run;
  uint32_t history_size = 0;
};

class Slice_symbol_counts {
 public:
  Slice_symbol_counts(uint32_t endpoint_count, uint32_t selector_count, uint32_t history_size);
  void add(const Slice_plan& plan);
  Slice_codes make_codes() const;

 private:
  friend struct Counting_sink;
  uint32_t history_size_;
  std::vector<uint32_t> pred_, delta_, selector_, run_;
};

std::vector<uint8_t> write_slice_tables(const Slice_codes& codes);
std::vector<uint8_t> write_slice(const Slice_plan& plan, const Slice_codes& codes, uint32_t endpoint_count,
                                 uint32_t selector_count);

}  // namespace quarn::i3s::ktx2
