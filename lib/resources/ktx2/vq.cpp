/*
 * Trains vector-quantisation codebooks of 4- or 16-float vectors and finds the nearest entry to a
 * point. `Quantiser::run` builds a binary tree by repeatedly splitting the leaf of largest squared
 * error along its principal axis, then numbers the leaves as codebook entries. Lloyd passes
 * follow: each training point walks from its current entry to nearer neighbouring entries, and the
 * centroids are recomputed. `order_` is permuted so that every node's points form one contiguous
 * range, and `ranges_` and `node_centres_` run parallel to the codebook's `nodes_`. A query
 * descends the tree by the nearer child centre, then walks neighbours the same way.
 */
#include "resources/ktx2/vq.h"

#include <algorithm>
#include <cmath>
#include <queue>

namespace quarn::i3s::ktx2 {

namespace {

// Marks both children of a leaf.
constexpr uint32_t k_leaf = UINT32_MAX;
constexpr int k_power_iterations = 2;
constexpr int k_search_steps = 4;

template <uint32_t D>
float distance2(const float* a, const float* b) {
  float s = 0;
  for (uint32_t d = 0; d < D; ++d) s += (a[d] - b[d]) * (a[d] - b[d]);
  return s;
}

// From `start`, steps to the nearest neighbour of the current entry while that is nearer.
template <uint32_t D>
uint32_t walk_to_nearest(const float* p, uint32_t start, const std::vector<float>& centroids, const Neighbours& near) {
  uint32_t best = start;
  // With no neighbour lists (settings of 0 neighbours), the tree's leaf entry is the answer.
  if (near.count == 0) return best;
  float best_d = distance2<D>(p, centroids.data() + uint64_t{best} * D);
  // Moves to the nearest neighbour of the current best at most `k_search_steps` times. The result
  // can be a local best rather than the global nearest.
  for (int step = 0; step < k_search_steps; ++step) {
    const uint32_t from = best;
    for (uint32_t n : near.of(from)) {
      const float d = distance2<D>(p, centroids.data() + uint64_t{n} * D);
      if (d < best_d) best_d = d, best = n;
    }
    if (best == from) break;
  }
  return best;
}

template <uint32_t D>
Neighbours neighbours_of_dims(std::span<const float> entries, uint32_t count, const Workers& workers) {
  return nearest_entries(static_cast<uint32_t>(entries.size() / D), count, workers, [&](uint32_t i, uint32_t j) {
    return distance2<D>(entries.data() + uint64_t{i} * D, entries.data() + uint64_t{j} * D);
  });
}

}  // namespace

// Builds the tree of splits over the training points, then refines its leaves.
template <uint32_t D>
class Quantiser {
 public:
  Quantiser(std::span<const float> points, const Vq_settings& settings, const Workers& workers)
      : points_(points), settings_(settings), workers_(workers) {}

  Vq_codebook run(uint32_t k, std::vector<uint32_t>* training_assignment) {
    // Starts as the identity; splits only reorder it.
    order_.resize(points_.size() / D);
    for (uint64_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // A `k` of 0 is trained as one cluster.
    split_until(std::max<uint32_t>(1, k));
    Vq_codebook& book = book_;
    book.dims_ = D;
    book.centroids_.assign(uint64_t{leaves_} * D, 0);
    std::vector<uint32_t> assignment(order_.size());
    for (uint32_t node = 0; node < ranges_.size(); ++node) {
      if (book.nodes_[node].child[0] != k_leaf) continue;
      const uint32_t entry = book.nodes_[node].entry;
      std::copy_n(centre(node), D, book.centroids_.data() + uint64_t{entry} * D);
      for (uint64_t i = ranges_[node].first; i < ranges_[node].second; ++i) assignment[i] = entry;
    }
    // Skipped for a single leaf, or when there are no neighbour lists to walk.
    for (int pass = 0; pass < settings_.lloyd_passes && leaves_ > 1 && settings_.neighbours > 0; ++pass) {
      book.neighbours_ = neighbours_of_dims<D>(book.centroids_, settings_.neighbours, workers_);
      // Each index writes only its own `assignment` slot from read-only centroids, so the result
      // is the same for any chunking or thread count.
      workers_.run(order_.size(), 4096, [&](uint64_t b, uint64_t e) {
        for (uint64_t i = b; i < e; ++i)
          assignment[i] = walk_to_nearest<D>(point(order_[i]), assignment[i], book.centroids_, book.neighbours_);
      });
      update_centroids(assignment);
    }
    // Recomputed from the refined centroids so that `nearest()` walks current lists.
    if (settings_.neighbours > 0) book.neighbours_ = neighbours_of_dims<D>(book.centroids_, settings_.neighbours, workers_);
    if (training_assignment) {
      training_assignment->assign(order_.size(), 0);
      for (uint64_t i = 0; i < order_.size(); ++i) (*training_assignment)[order_[i]] = assignment[i];
    }
    return std::move(book_);
  }

 private:
  const float* point(uint64_t i) const { return points_.data() + i * D; }
  const float* centre(uint32_t node) const { return book_.node_centres_.data() + uint64_t{node} * D; }

  // Adds a node over order_[begin, end) with the mean of its points; answers its squared error.
  double add_node(uint64_t begin, uint64_t end) {
    book_.nodes_.push_back({{k_leaf, k_leaf}, 0});
    ranges_.push_back({begin, end});
    double sum[D] = {}, sq = 0;
    for (uint64_t i = begin; i < end; ++i) {
      const float* p = point(order_[i]);
      for (uint32_t d = 0; d < D; ++d) {
        sum[d] += p[d];
        sq += double{p[d]} * p[d];
      }
    }
    const double n = static_cast<double>(end - begin);
    double mean_sq = 0;
    for (uint32_t d = 0; d < D; ++d) {
      book_.node_centres_.push_back(static_cast<float>(sum[d] / n));
      mean_sq += sum[d] * sum[d] / n;
    }
    // This is the sum of squares minus n times the squared mean. For one-dimensional points 1 and
    // 3, sq = 10 and mean_sq = 16/2 = 8, giving an error of 2. The clamp absorbs rounding below
    // zero.
    return std::max(0.0, sq - mean_sq);
  }

  // The principal axis of a node's points, by power iteration from the axis of largest spread.
  void principal_axis(uint64_t begin, uint64_t end, const float* mean, float* axis) const {
    double var[D] = {};
    for (uint64_t i = begin; i < end; ++i) {
      const float* p = point(order_[i]);
      for (uint32_t d = 0; d < D; ++d) var[d] += double(p[d] - mean[d]) * (p[d] - mean[d]);
    }
    // Power iteration starts from the coordinate axis of largest variance.
    const uint32_t widest = static_cast<uint32_t>(std::max_element(var, var + D) - var);
    for (uint32_t d = 0; d < D; ++d) axis[d] = d == widest ? 1.0f : 0.0f;
    // Each iteration multiplies the axis by the covariance (a sum of projection times offset) and
    // normalises it.
    for (int it = 0; it < k_power_iterations; ++it) {
      double next[D] = {};
      for (uint64_t i = begin; i < end; ++i) {
        const float* p = point(order_[i]);
        float proj = 0;
        for (uint32_t d = 0; d < D; ++d) proj += (p[d] - mean[d]) * axis[d];
        for (uint32_t d = 0; d < D; ++d) next[d] += double(proj) * (p[d] - mean[d]);
      }
      double norm = 0;
      for (uint32_t d = 0; d < D; ++d) norm += next[d] * next[d];
      // A zero product means the points have no spread along the axis, so the current axis is
      // kept.
      if (norm <= 0) return;
      norm = std::sqrt(norm);
      for (uint32_t d = 0; d < D; ++d) axis[d] = static_cast<float>(next[d] / norm);
    }
  }

  // Splits a leaf in two by its principal axis, then moves points between the halves once (a
  // 2-means pass). False when all its points fall on one side.
  bool split(uint32_t node, double errors[2]) {
    const auto [begin, end] = ranges_[node];
    float mean[D], axis[D];
    std::copy_n(centre(node), D, mean);
    principal_axis(begin, end, mean, axis);
    const auto first = order_.begin() + static_cast<std::ptrdiff_t>(begin);
    const auto last = order_.begin() + static_cast<std::ptrdiff_t>(end);
    // The stable partition keeps the order, and so the training, deterministic. Points with
    // negative projection go first.
    auto mid = std::stable_partition(first, last, [&](uint64_t idx) {
      float proj = 0;
      for (uint32_t d = 0; d < D; ++d) proj += (point(idx)[d] - mean[d]) * axis[d];
      return proj < 0;
    });
    // The node stays a leaf. `split_until` does not push it again, so it is retired.
    if (mid == first || mid == last) return false;
    float a[D], b[D];
    for (int half = 0; half < 2; ++half) {
      double s[D] = {};
      const auto from = half ? mid : first, to = half ? last : mid;
      for (auto it = from; it != to; ++it)
        for (uint32_t d = 0; d < D; ++d) s[d] += point(*it)[d];
      for (uint32_t d = 0; d < D; ++d) (half ? b : a)[d] = static_cast<float>(s[d] / double(to - from));
    }
    // Reassigns each point to the nearer half mean, with ties going to `a`. If that leaves one
    // side empty, the projection split stands.
    const auto moved = std::stable_partition(
        first, last, [&](uint64_t idx) { return distance2<D>(point(idx), a) <= distance2<D>(point(idx), b); });
    if (moved != first && moved != last) mid = moved;
    const uint64_t at = static_cast<uint64_t>(mid - order_.begin());
    // Children are appended, so they take indices `left` and `left + 1`.
    const uint32_t left = static_cast<uint32_t>(book_.nodes_.size());
    errors[0] = add_node(begin, at);
    errors[1] = add_node(at, end);
    book_.nodes_[node].child[0] = left;
    book_.nodes_[node].child[1] = left + 1;
    return true;
  }

  void split_until(uint32_t k) {
    std::priority_queue<std::pair<double, uint32_t>> heap;  // leaves by squared error
    heap.push({add_node(0, order_.size()), 0});
    uint32_t leaves = 1;
    // The top of the heap is the leaf of largest error. Leaves with zero error or that cannot be
    // split are popped without being pushed back, so the loop ends even below `k`.
    while (leaves < k && !heap.empty()) {  // every pass splits a leaf or retires it
      const auto [error, node] = heap.top();
      heap.pop();
      double errors[2];
      if (error <= 0 || !split(node, errors)) continue;
      ++leaves;
      heap.push({errors[0], book_.nodes_[node].child[0]});
      heap.push({errors[1], book_.nodes_[node].child[1]});
    }
    // Leaves are numbered in `nodes_` order, giving entries 0 to `leaves_` - 1.
    leaves_ = 0;
    for (Vq_codebook::Node& n : book_.nodes_)
      if (n.child[0] == k_leaf) n.entry = leaves_++;
  }

  void update_centroids(const std::vector<uint32_t>& assignment) {
    std::vector<double> sums(uint64_t{leaves_} * D, 0);
    std::vector<uint64_t> counts(leaves_, 0);
    for (uint64_t i = 0; i < order_.size(); ++i) {
      const float* p = point(order_[i]);
      double* s = sums.data() + uint64_t{assignment[i]} * D;
      for (uint32_t d = 0; d < D; ++d) s[d] += p[d];
      ++counts[assignment[i]];
    }
    for (uint32_t c = 0; c < leaves_; ++c)
      if (counts[c] > 0)  // an empty cluster keeps its place and may win points back
        for (uint32_t d = 0; d < D; ++d)
          book_.centroids_[uint64_t{c} * D + d] = static_cast<float>(sums[uint64_t{c} * D + d] / double(counts[c]));
  }

  std::span<const float> points_;
  const Vq_settings& settings_;
  const Workers& workers_;
  std::vector<uint64_t> order_;  // training points, each node's a contiguous range
  // Parallel to `nodes_`: each node's half-open range in `order_`.
  std::vector<std::pair<uint64_t, uint64_t>> ranges_;
  uint32_t leaves_ = 0;
  Vq_codebook book_;
};

template <uint32_t D>
uint32_t Vq_codebook::nearest_of(const float* p) const {
  uint32_t node = 0;
  while (nodes_[node].child[0] != k_leaf) {
    const uint32_t l = nodes_[node].child[0], r = nodes_[node].child[1];
    // The right child is taken only when strictly nearer, so ties descend left.
    node = distance2<D>(p, node_centres_.data() + uint64_t{r} * D) < distance2<D>(p, node_centres_.data() + uint64_t{l} * D)
               ? r
               : l;
  }
  return walk_to_nearest<D>(p, nodes_[node].entry, centroids_, neighbours_);
}

uint32_t Vq_codebook::nearest(const float* point) const {
  // An untrained codebook answers 0. A trained one has dims 4 or 16 only, since `train_codebook`
  // builds no others.
  if (nodes_.empty()) return 0;
  return dims_ == 4 ? nearest_of<4>(point) : nearest_of<16>(point);
}

Vq_codebook train_codebook(std::span<const float> points, uint32_t dims, uint32_t k, const Vq_settings& settings,
                           const Workers& workers, std::vector<uint32_t>* assignment) {
  // Empty input and unsupported dims both yield a codebook with no nodes, which has size 0.
  if (points.empty()) return {};
  switch (dims) {
    case 4: return Quantiser<4>(points, settings, workers).run(k, assignment);
    case 16: return Quantiser<16>(points, settings, workers).run(k, assignment);
    default: return {};
  }
}

Neighbours find_neighbours(std::span<const float> entries, uint32_t dims, uint32_t count, const Workers& workers) {
  switch (dims) {
    case 4: return neighbours_of_dims<4>(entries, count, workers);
    case 16: return neighbours_of_dims<16>(entries, count, workers);
    default: return {};
  }
}

}  // namespace quarn::i3s::ktx2
