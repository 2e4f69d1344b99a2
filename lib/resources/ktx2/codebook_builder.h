#pragma once
// The endpoint and selector codebooks of one kind of slice (colour or alpha) for all levels.
#include <cstdint>
#include <vector>

#include "resources/ktx2/basislz.h"
#include "resources/ktx2/etc1s_fit.h"
#include "resources/ktx2/vq.h"
#include "resources/ktx2/workers.h"

namespace quarn::i3s::ktx2 {

inline constexpr uint32_t k_block_bytes = 48;  // 16 red, then 16 green, then 16 blue values

// Blocks of 16 RGB pixels (alpha slices: the alpha in all three), from all levels, each
// stored by channel so that the conversion for the error measure runs four pixels at a time.
struct Block_set {
  bool grey = false;  // every pixel grey: endpoints are kept grey too
  std::vector<uint8_t> rgb;
  uint64_t size() const { return rgb.size() / k_block_bytes; }
  void ycc(uint64_t i, Block_ycc& out) const { to_ycc(rgb.data() + i * k_block_bytes, out); }
};

struct Codebook_sizes {
  uint32_t endpoints = 0, selectors = 0;
};

struct Built_codebooks {
  std::vector<Endpoint> endpoints;
  std::vector<uint32_t> selectors;
  std::vector<uint32_t> block_endpoint, block_selector;  // per block of the set
  // Similar selector entries: where a block looks for another selector when its endpoint
  // changes, or for one with a shorter code.
  Neighbours selector_neighbours;
};

// Vector quantisation of the blocks' endpoints, then of their selectors, each refined by the
// blocks' real errors; entries ordered so that neighbouring entries are alike (their deltas,
// and the endpoint deltas of neighbouring blocks, come out small). At most `sizes` entries.
Built_codebooks build_codebooks(const Block_set& set, Codebook_sizes sizes, const Workers& workers);

}  // namespace quarn::i3s::ktx2
