#include "resources/ktx2/vq.h"

#include <algorithm>
#include <cmath>
#include <queue>

namespace quarn::i3s::ktx2 {

namespace {

constexpr uint32_t k_no_child = UINT32_MAX;
constexpr int k_power_iterations = 2;
constexpr int k_local_search_steps = 4;

template <uint32_t D>
float distance2(const float* a, const float* b) {
  float s = 0;
  for (uint32_t d = 0; d < D; ++d) s += (a[d] - b[d]) * (a[d] - b[d]);
  return s;
}

// The split tree: a node covers a range of the training index list; a leaf is a cluster.
struct Node {
  uint64_t begin = 0, end = 0;
  double sse = 0;
  uint32_t child[2] = {k_no_child, k_no_child};
  uint32_t cluster = 0;  // leaves only
};

template <uint32_t D>
class Quantiser {
 public:
  Quantiser(std::span<const float> points, const Vq_settings& settings, const Workers& workers)
      : points_(points), count_(points.size() / D), settings_(settings), workers_(workers) {}

  Vq_result run(uint32_t k) {
    pick_training();
    split_until(std::max<uint32_t>(1, k));
    result_.dims = D;
    result_.centroids.assign(uint64_t{clusters_} * D, 0);
    for (const Node& n : nodes_)
      if (n.child[0] == k_no_child) std::copy_n(centre(&n - nodes_.data()), D, result_.centroids.data() + uint64_t{n.cluster} * D);
    std::vector<uint32_t> training_assignment(training_.size());
    for (const Node& n : nodes_)
      if (n.child[0] == k_no_child)
        for (uint64_t i = n.begin; i < n.end; ++i) training_assignment[i] = n.cluster;
    for (int pass = 0; pass < settings_.lloyd_passes && clusters_ > 1; ++pass) {
      find_neighbours(result_, settings_.neighbours, workers_);
      search(training_, training_assignment);
      update_centroids(training_assignment);
    }
    find_neighbours(result_, settings_.neighbours, workers_);
    std::vector<uint64_t> all(count_);
    for (uint64_t i = 0; i < count_; ++i) all[i] = i;
    result_.assignment.assign(count_, 0);
    workers_.run(count_, 4096, [&](uint64_t b, uint64_t e) {
      for (uint64_t i = b; i < e; ++i) result_.assignment[i] = descend(point(i));
    });
    search(all, result_.assignment);
    drop_empty();
    return std::move(result_);
  }

 private:
  const float* point(uint64_t i) const { return points_.data() + i * D; }
  const float* centre(uint64_t node) const { return centres_.data() + node * D; }

  void pick_training() {
    const uint64_t n = std::min<uint64_t>(count_, std::max<uint32_t>(1, settings_.max_training));
    training_.resize(n);
    for (uint64_t i = 0; i < n; ++i) training_[i] = n == count_ ? i : i * count_ / n;
  }

  // Mean and squared error of a node's training points.
  void measure(uint32_t node) {
    Node& nd = nodes_[node];
    double sum[D] = {}, sq = 0;
    for (uint64_t i = nd.begin; i < nd.end; ++i) {
      const float* p = point(training_[i]);
      for (uint32_t d = 0; d < D; ++d) {
        sum[d] += p[d];
        sq += double{p[d]} * p[d];
      }
    }
    const double n = static_cast<double>(nd.end - nd.begin);
    float* c = centres_.data() + uint64_t{node} * D;
    double mean_sq = 0;
    for (uint32_t d = 0; d < D; ++d) {
      c[d] = static_cast<float>(sum[d] / n);
      mean_sq += sum[d] * sum[d] / n;
    }
    nd.sse = std::max(0.0, sq - mean_sq);
  }

  uint32_t add_node(uint64_t begin, uint64_t end) {
    nodes_.push_back({begin, end, 0, {k_no_child, k_no_child}, 0});
    centres_.resize(nodes_.size() * D);
    measure(static_cast<uint32_t>(nodes_.size() - 1));
    return static_cast<uint32_t>(nodes_.size() - 1);
  }

  // The principal axis of a node's points, by power iteration from the axis of largest spread.
  void principal_axis(const Node& nd, const float* mean, float* axis) const {
    double var[D] = {};
    for (uint64_t i = nd.begin; i < nd.end; ++i) {
      const float* p = point(training_[i]);
      for (uint32_t d = 0; d < D; ++d) var[d] += double(p[d] - mean[d]) * (p[d] - mean[d]);
    }
    const uint32_t widest = static_cast<uint32_t>(std::max_element(var, var + D) - var);
    for (uint32_t d = 0; d < D; ++d) axis[d] = d == widest ? 1.0f : 0.0f;
    for (int it = 0; it < k_power_iterations; ++it) {
      double next[D] = {};
      for (uint64_t i = nd.begin; i < nd.end; ++i) {
        const float* p = point(training_[i]);
        float proj = 0;
        for (uint32_t d = 0; d < D; ++d) proj += (p[d] - mean[d]) * axis[d];
        for (uint32_t d = 0; d < D; ++d) next[d] += double(proj) * (p[d] - mean[d]);
      }
      double norm = 0;
      for (uint32_t d = 0; d < D; ++d) norm += next[d] * next[d];
      if (norm <= 0) return;
      norm = std::sqrt(norm);
      for (uint32_t d = 0; d < D; ++d) axis[d] = static_cast<float>(next[d] / norm);
    }
  }

  // Splits a leaf in two by its principal axis, then moves points between the halves once
  // (a 2-means pass). False when all its points fall on one side.
  bool split(uint32_t node) {
    const Node nd = nodes_[node];
    float mean[D], axis[D];
    std::copy_n(centre(node), D, mean);
    principal_axis(nd, mean, axis);
    auto side = [&](uint64_t idx, const float* a, const float* b) {
      return distance2<D>(point(idx), b) < distance2<D>(point(idx), a);
    };
    auto first = training_.begin() + static_cast<std::ptrdiff_t>(nd.begin);
    auto last = training_.begin() + static_cast<std::ptrdiff_t>(nd.end);
    auto mid = std::stable_partition(first, last, [&](uint64_t idx) {
      float proj = 0;
      for (uint32_t d = 0; d < D; ++d) proj += (point(idx)[d] - mean[d]) * axis[d];
      return proj < 0;
    });
    if (mid == first || mid == last) return false;
    // Centroids of the two halves, then one reassignment to the nearer of them.
    float a[D] = {}, b[D] = {};
    for (int half = 0; half < 2; ++half) {
      double s[D] = {};
      auto from = half ? mid : first, to = half ? last : mid;
      for (auto it = from; it != to; ++it)
        for (uint32_t d = 0; d < D; ++d) s[d] += point(*it)[d];
      for (uint32_t d = 0; d < D; ++d) (half ? b : a)[d] = static_cast<float>(s[d] / double(to - from));
    }
    auto moved = std::stable_partition(first, last, [&](uint64_t idx) { return !side(idx, a, b); });
    if (moved != first && moved != last) mid = moved;
    const uint64_t split_at = static_cast<uint64_t>(mid - training_.begin());
    const uint32_t left = add_node(nd.begin, split_at);
    const uint32_t right = add_node(split_at, nd.end);
    nodes_[node].child[0] = left;
    nodes_[node].child[1] = right;
    return true;
  }

  void split_until(uint32_t k) {
    nodes_.clear();
    centres_.clear();
    add_node(0, training_.size());
    using Entry = std::pair<double, uint32_t>;
    std::priority_queue<Entry> heap;  // leaves by squared error; ties by node index
    heap.push({nodes_[0].sse, 0});
    uint32_t leaves = 1;
    std::vector<uint32_t> unsplittable;
    while (leaves < k && !heap.empty()) {  // every pass splits a leaf or retires it
      const uint32_t node = heap.top().second;
      heap.pop();
      if (nodes_[node].sse <= 0 || !split(node)) continue;
      ++leaves;
      for (uint32_t c : nodes_[node].child) heap.push({nodes_[c].sse, c});
    }
    clusters_ = 0;
    for (Node& n : nodes_)
      if (n.child[0] == k_no_child) n.cluster = clusters_++;
  }

  // The leaf a point reaches by taking the nearer child at every node.
  uint32_t descend(const float* p) const {
    uint32_t node = 0;
    while (nodes_[node].child[0] != k_no_child) {
      const uint32_t l = nodes_[node].child[0], r = nodes_[node].child[1];
      node = distance2<D>(p, centre(r)) < distance2<D>(p, centre(l)) ? r : l;
    }
    return nodes_[node].cluster;
  }

  // Moves each point's assignment to a nearer neighbouring entry while there is one.
  void search(const std::vector<uint64_t>& which, std::vector<uint32_t>& assignment) const {
    workers_.run(which.size(), 4096, [&](uint64_t b, uint64_t e) {
      for (uint64_t i = b; i < e; ++i) {
        const float* p = point(which[i]);
        uint32_t best = assignment[i];
        float best_d = distance2<D>(p, result_.centroid(best));
        for (int step = 0; step < k_local_search_steps; ++step) {
          const uint32_t from = best;
          for (uint32_t n : result_.neighbours_of(from)) {
            const float d = distance2<D>(p, result_.centroid(n));
            if (d < best_d) best_d = d, best = n;
          }
          if (best == from) break;
        }
        assignment[i] = best;
      }
    });
  }

  void update_centroids(const std::vector<uint32_t>& assignment) {
    std::vector<double> sums(uint64_t{clusters_} * D, 0);
    std::vector<uint64_t> counts(clusters_, 0);
    for (uint64_t i = 0; i < training_.size(); ++i) {
      const float* p = point(training_[i]);
      double* s = sums.data() + uint64_t{assignment[i]} * D;
      for (uint32_t d = 0; d < D; ++d) s[d] += p[d];
      ++counts[assignment[i]];
    }
    for (uint32_t c = 0; c < clusters_; ++c)
      if (counts[c] > 0)  // an empty cluster keeps its place and may win points back
        for (uint32_t d = 0; d < D; ++d)
          result_.centroids[uint64_t{c} * D + d] = static_cast<float>(sums[uint64_t{c} * D + d] / double(counts[c]));
  }

  void drop_empty() {
    std::vector<uint32_t> used(clusters_, 0);
    for (uint32_t a : result_.assignment) used[a] = 1;
    std::vector<uint32_t> remap(clusters_);
    uint32_t kept = 0;
    for (uint32_t c = 0; c < clusters_; ++c) {
      remap[c] = kept;
      if (used[c]) {
        std::copy_n(result_.centroid(c), D, result_.centroids.data() + uint64_t{kept} * D);
        ++kept;
      }
    }
    if (kept == clusters_) return;
    result_.centroids.resize(uint64_t{kept} * D);
    for (uint32_t& a : result_.assignment) a = remap[a];
    // Neighbour lists keep their kept entries, in order; a dropped one gives way to the entry
    // itself, which a search passes over.
    std::vector<uint32_t> lists(uint64_t{kept} * result_.neighbour_count);
    for (uint32_t c = 0; c < clusters_; ++c) {
      if (!used[c]) continue;
      uint32_t* out = lists.data() + uint64_t{remap[c]} * result_.neighbour_count;
      for (uint32_t k = 0; k < result_.neighbour_count; ++k) {
        const uint32_t n = result_.neighbours[uint64_t{c} * result_.neighbour_count + k];
        out[k] = used[n] ? remap[n] : remap[c];
      }
    }
    result_.neighbours.swap(lists);
  }

  std::span<const float> points_;
  uint64_t count_;
  const Vq_settings& settings_;
  const Workers& workers_;
  std::vector<uint64_t> training_;
  std::vector<Node> nodes_;
  std::vector<float> centres_;
  uint32_t clusters_ = 0;
  Vq_result result_;
};

template <uint32_t D>
void neighbours_of_dims(Vq_result& book, uint32_t count, const Workers& workers) {
  const uint32_t n = book.size();
  book.neighbour_count = count;
  book.neighbours.assign(uint64_t{n} * count, 0);
  workers.run(n, 64, [&](uint64_t b, uint64_t e) {
    std::vector<float> dist(count);
    for (uint64_t i = b; i < e; ++i) {
      // The nearest `count` so far, nearest first; a candidate farther than the last is skipped.
      uint32_t* near = book.neighbours.data() + i * count;
      uint32_t held = 0;
      const float* c = book.centroid(uint32_t(i));
      for (uint32_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const float d = distance2<D>(c, book.centroid(j));
        if (held == count && d >= dist[count - 1]) continue;
        uint32_t at = held < count ? held++ : count - 1;
        for (; at > 0 && dist[at - 1] > d; --at) {
          dist[at] = dist[at - 1];
          near[at] = near[at - 1];
        }
        dist[at] = d;
        near[at] = j;
      }
      for (uint32_t k = held; k < count; ++k) near[k] = uint32_t(i);
    }
  });
}

}  // namespace

Vq_result quantise_vectors(std::span<const float> points, uint32_t dims, uint32_t k, const Vq_settings& settings,
                           const Workers& workers) {
  if (points.empty()) return {};
  switch (dims) {
    case 4: return Quantiser<4>(points, settings, workers).run(k);
    case 16: return Quantiser<16>(points, settings, workers).run(k);
    default: return {};
  }
}

void find_neighbours(Vq_result& codebook, uint32_t count, const Workers& workers) {
  switch (codebook.dims) {
    case 4: neighbours_of_dims<4>(codebook, count, workers); break;
    case 16: neighbours_of_dims<16>(codebook, count, workers); break;
    default: break;
  }
}

}  // namespace quarn::i3s::ktx2
