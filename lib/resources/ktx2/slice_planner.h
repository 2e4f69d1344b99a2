#pragma once
// Chooses how each block of a slice is coded, trading error for bits: a block may take its
// left, upper or upper-left neighbour's endpoint instead of its own, and a selector entry from
// the recent history instead of a new codebook reference, when the error that adds is worth the
// bits it saves.
#include <cstdint>
#include <vector>

#include "resources/ktx2/basislz_writer.h"
#include "resources/ktx2/codebook_builder.h"

namespace quarn::i3s::ktx2 {

// What each choice is expected to cost, in bits.
struct Slice_rates {
  std::vector<float> delta;     // per endpoint delta symbol
  std::vector<float> selector;  // per selector symbol: codebook entries, then history positions
  float predicted = 0;          // a block taking a neighbour's endpoint (its share of the group)
  float delta_pred = 0;         // a block sending a delta, besides the delta symbol
  float run_continued = 0;      // history position 0 right after another
};

// Rates guessed before any code exists: deltas cost more the farther they reach, history
// positions more the deeper they are, codebook references the bits of their index.
Slice_rates guess_rates(uint32_t endpoint_count, uint32_t selector_count, uint32_t history_size);
// Rates from the lengths of codes made for a first plan of every slice.
Slice_rates rates_of(const Slice_codes& codes);

struct Planner_books {
  std::vector<Palette> palettes;     // per endpoint entry
  std::vector<uint32_t> selectors;   // selector entries
  Neighbours neighbours;             // similar selector entries
  uint32_t history_size = 0;
  float lambda = 0;  // error units one bit is worth
  Slice_rates rates;
};

// The blocks of one slice: set blocks [first, first + blocks_x * blocks_y) in rows from the top,
// and their codebook entries as the codebooks assigned them.
struct Slice_blocks {
  const Block_set* set = nullptr;
  uint64_t first = 0;
  uint32_t blocks_x = 0, blocks_y = 0;
  const uint32_t* endpoints = nullptr;  // per block of the slice
  const uint32_t* selectors = nullptr;
};

Slice_plan plan_slice(const Slice_blocks& slice, const Planner_books& books);

}  // namespace quarn::i3s::ktx2
