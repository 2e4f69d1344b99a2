#pragma once
// Vector quantisation of small float vectors, for the encoder's endpoint and selector codebooks.
#include <cstdint>
#include <span>
#include <vector>

#include "resources/ktx2/workers.h"

namespace quarn::i3s::ktx2 {

struct Vq_settings {
  uint32_t max_training = 1u << 16;  // points the codebook is trained on (a regular sample)
  int lloyd_passes = 2;              // k-means passes over the training points after splitting
  uint32_t neighbours = 8;           // nearest other entries kept per entry
};

struct Vq_result {
  uint32_t dims = 0;
  std::vector<float> centroids;     // size() x dims
  std::vector<uint32_t> assignment; // per point: its nearest entry (found by a local search)
  // Per entry: its `neighbour_count` nearest other entries, nearest first (fewer entries than
  // that: the list is padded with the entry itself).
  std::vector<uint32_t> neighbours;
  uint32_t neighbour_count = 0;
  uint32_t size() const { return dims == 0 ? 0 : static_cast<uint32_t>(centroids.size() / dims); }
  const float* centroid(uint32_t i) const { return centroids.data() + uint64_t{i} * dims; }
  std::span<const uint32_t> neighbours_of(uint32_t i) const {
    return std::span(neighbours).subspan(uint64_t{i} * neighbour_count, neighbour_count);
  }
};

// Splits the points (count x dims floats, row-major) into at most `k` clusters: the cluster of
// largest squared error is split along its principal axis until there are k or none can be
// split, then Lloyd passes refine the centroids. Every point is assigned by a search that starts
// at the leaf the split tree leads it to and moves to nearer neighbouring entries. Empty
// clusters are dropped. Deterministic for any thread count.
Vq_result quantise_vectors(std::span<const float> points, uint32_t dims, uint32_t k, const Vq_settings& settings,
                           const Workers& workers);

// The nearest `count` other entries of every entry, by brute force (entries are few).
void find_neighbours(Vq_result& codebook, uint32_t count, const Workers& workers);

}  // namespace quarn::i3s::ktx2
