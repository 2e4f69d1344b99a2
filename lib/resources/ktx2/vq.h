#pragma once
// Vector quantisation of small float vectors, for the encoder's endpoint and selector codebooks.
#include <cstdint>
#include <span>
#include <vector>

#include "resources/ktx2/workers.h"

namespace quarn::i3s::ktx2 {

// For each entry of a codebook its `count` nearest other entries, nearest first (a codebook of
// fewer entries pads the list with the entry itself).
struct Neighbours {
  uint32_t count = 0;
  std::vector<uint32_t> lists;
  std::span<const uint32_t> of(uint32_t entry) const {
    return std::span(lists).subspan(uint64_t{entry} * count, count);
  }
};

struct Vq_settings {
  int lloyd_passes = 2;     // k-means passes over the training points after splitting
  uint32_t neighbours = 8;  // nearest other entries kept per entry; 0: nearest() descends only
};

// A codebook of vectors with the tree of splits that made it, which leads any point to its
// region of the codebook before a search among neighbouring entries.
class Vq_codebook {
 public:
  uint32_t dims() const { return dims_; }
  uint32_t size() const { return dims_ == 0 ? 0 : static_cast<uint32_t>(centroids_.size() / dims_); }
  const float* centroid(uint32_t i) const { return centroids_.data() + uint64_t{i} * dims_; }
  const Neighbours& neighbours() const { return neighbours_; }
  // The entry nearest `point` (dims() floats) that a descent of the tree and a walk to nearer
  // neighbours find.
  uint32_t nearest(const float* point) const;

 private:
  template <uint32_t D>
  friend class Quantiser;
  struct Node {
    uint32_t child[2];  // both UINT32_MAX at a leaf
    uint32_t entry;     // leaves only
  };
  template <uint32_t D>
  uint32_t nearest_of(const float* point) const;

  uint32_t dims_ = 0;
  std::vector<float> centroids_;
  std::vector<Node> nodes_;
  std::vector<float> node_centres_;
  Neighbours neighbours_;
};

// Splits the training points (count x dims floats, row-major; dims 4 or 16) into at most `k`
// clusters: the cluster of largest squared error is split along its principal axis until there
// are k or none can be split; then Lloyd passes refine the centroids. Deterministic for any
// thread count. Empty for no points or other dims. With `assignment`, each training point's
// entry as the training left it.
Vq_codebook train_codebook(std::span<const float> points, uint32_t dims, uint32_t k, const Vq_settings& settings,
                           const Workers& workers, std::vector<uint32_t>* assignment = nullptr);

// The nearest `count` other entries of every one of `entries` vectors of `dims` floats, by
// brute force (codebooks hold a few thousand entries at most).
Neighbours find_neighbours(std::span<const float> entries, uint32_t dims, uint32_t count, const Workers& workers);

// The nearest `count` other entries of each of `n` entries by `distance(i, j)` (any number type
// that orders pairs), by brute force; of equally near entries the lower index comes first.
template <class Distance>
Neighbours nearest_entries(uint32_t n, uint32_t count, const Workers& workers, Distance distance) {
  using Value = decltype(distance(uint32_t{0}, uint32_t{0}));
  Neighbours out;
  out.count = count;
  out.lists.assign(uint64_t{n} * count, 0);
  if (count == 0) return out;
  workers.run(n, 64, [&](uint64_t b, uint64_t e) {
    std::vector<Value> dist(count);
    for (uint64_t i = b; i < e; ++i) {
      // The nearest `count` so far, nearest first; a candidate farther than the last is skipped.
      uint32_t* near = out.lists.data() + i * count;
      uint32_t held = 0;
      for (uint32_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const Value d = distance(static_cast<uint32_t>(i), j);
        if (held == count && d >= dist[count - 1]) continue;
        uint32_t at = held < count ? held++ : count - 1;
        for (; at > 0 && dist[at - 1] > d; --at) {
          dist[at] = dist[at - 1];
          near[at] = near[at - 1];
        }
        dist[at] = d;
        near[at] = j;
      }
      for (uint32_t k = held; k < count; ++k) near[k] = static_cast<uint32_t>(i);
    }
  });
  return out;
}

}  // namespace quarn::i3s::ktx2
