#include "resources/ktx2/codebook_builder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>

#include "resources/ktx2/etc1s.h"
#include "resources/ktx2/vq.h"

namespace quarn::i3s::ktx2 {

namespace {

constexpr uint32_t k_endpoint_neighbours = 8;
constexpr uint32_t k_selector_neighbours = 16;
constexpr int k_selector_passes = 2;  // further passes gain less than 0.1 dB
constexpr uint64_t k_grain = 1024;  // blocks per chunk of work
constexpr uint64_t k_max_training = uint64_t{1} << 17;  // blocks the clustering learns from

// The blocks of each entry, in block order: a counting sort of the assignment.
struct Members {
  std::vector<uint64_t> start;
  std::vector<uint64_t> blocks;
  std::span<const uint64_t> of(uint32_t entry) const {
    return std::span(blocks).subspan(start[entry], start[entry + 1] - start[entry]);
  }
};

Members members_of(const std::vector<uint32_t>& assignment, uint32_t entries) {
  Members m;
  m.start.assign(uint64_t{entries} + 1, 0);
  for (uint32_t a : assignment) ++m.start[a + 1];
  for (uint32_t e = 0; e < entries; ++e) m.start[e + 1] += m.start[e];
  std::vector<uint64_t> next(m.start.begin(), m.start.end() - 1);
  m.blocks.resize(assignment.size());
  for (uint64_t b = 0; b < assignment.size(); ++b) m.blocks[next[assignment[b]]++] = b;
  return m;
}

// What the endpoint clustering compares: mean luma and colour differences (scaled by their
// weight in the error, so distances read as errors) and the spread of luma, which decides the
// intensity table.
void endpoint_feature(const Block_ycc& px, float out[4]) {
  float y = 0, cr = 0, cb = 0;
  for (int p = 0; p < 16; ++p) y += px.y[p], cr += px.cr[p], cb += px.cb[p];
  y /= 16, cr /= 16, cb /= 16;
  float var = 0;
  for (int p = 0; p < 16; ++p) var += (px.y[p] - y) * (px.y[p] - y);
  const float chroma = std::sqrt(k_chroma_weight);
  out[0] = y;
  out[1] = chroma * cr;
  out[2] = chroma * cb;
  out[3] = std::sqrt(var / 16);
}

// What the selector clustering compares: the block's best selector values under its endpoint.
void selector_feature(const Block_ycc& px, const Palette& p, float out[16]) {
  uint32_t sel = 0;
  block_error(px, p, sel);
  for (int i = 0; i < 16; ++i) out[i] = float(selector_at(sel, i));
}

// A codebook trained on the features of a regular sample of the blocks, then every block
// assigned the entry nearest its own feature.
template <uint32_t D, class Feature>
Vq_codebook cluster_blocks(const Block_set& set, uint32_t k, const Vq_settings& settings, Feature&& feature,
                           std::vector<uint32_t>& assignment, const Workers& workers) {
  const uint64_t n = set.size(), sample = std::min<uint64_t>(n, k_max_training);
  std::vector<float> points(sample * D);
  workers.run(sample, k_grain, [&](uint64_t b, uint64_t e) {
    Block_ycc px;
    for (uint64_t i = b; i < e; ++i) {
      const uint64_t block = i * n / sample;
      set.ycc(block, px);
      feature(block, px, points.data() + i * D);
    }
  });
  // Blocks the codebook was trained on keep the entry the training gave them.
  if (sample == n) return train_codebook(points, D, std::max<uint32_t>(1, k), settings, workers, &assignment);
  Vq_codebook book = train_codebook(points, D, std::max<uint32_t>(1, k), settings, workers);
  assignment.assign(n, 0);
  workers.run(n, k_grain, [&](uint64_t b, uint64_t e) {
    Block_ycc px;
    float f[D];
    for (uint64_t i = b; i < e; ++i) {
      set.ycc(i, px);
      feature(i, px, f);
      assignment[i] = book.nearest(f);
    }
  });
  return book;
}

// Each entry's endpoint fitted to the pixels of its blocks; entries without blocks keep theirs.
void fit_endpoints(const Block_set& set, const Members& members, std::vector<Endpoint>& endpoints,
                   const Workers& workers) {
  workers.run(endpoints.size(), 16, [&](uint64_t b, uint64_t e) {
    Endpoint_fitter fitter;
    Block_ycc px;
    for (uint64_t c = b; c < e; ++c) {
      const auto blocks = members.of(uint32_t(c));
      if (blocks.empty()) continue;
      fitter.clear();
      for (uint64_t i : blocks) {
        set.ycc(i, px);
        fitter.add(px);
      }
      endpoints[c] = fitter.fit(set.grey);
    }
  });
}

// Moves each block to the endpoint of least error among its entry and that entry's neighbours.
void assign_endpoints(const Block_set& set, const std::vector<Endpoint>& endpoints, const Neighbours& near,
                      std::vector<uint32_t>& assignment, const Workers& workers) {
  std::vector<Palette> palettes(endpoints.size());
  for (size_t i = 0; i < endpoints.size(); ++i) palettes[i] = palette_of(endpoints[i]);
  workers.run(set.size(), k_grain, [&](uint64_t b, uint64_t e) {
    Block_ycc px;
    for (uint64_t i = b; i < e; ++i) {
      set.ycc(i, px);
      const uint32_t own = assignment[i];
      uint32_t best = own;
      float best_error = block_error(px, palettes[own]);
      for (uint32_t n : near.of(own)) {
        const float err = block_error(px, palettes[n]);
        if (err < best_error) best_error = err, best = n;
      }
      assignment[i] = best;
    }
  });
}

// Per entry: for each pixel the selector value of least error summed over the entry's blocks.
void fit_selectors(const Block_set& set, const std::vector<Palette>& palettes, const std::vector<uint32_t>& block_endpoint,
                   const Members& members, std::vector<uint32_t>& selectors, const Workers& workers) {
  workers.run(selectors.size(), 16, [&](uint64_t b, uint64_t e) {
    Block_ycc px;
    Error_table t;
    for (uint64_t c = b; c < e; ++c) {
      const auto blocks = members.of(uint32_t(c));
      if (blocks.empty()) continue;
      float sum[4][16] = {};
      for (uint64_t i : blocks) {
        set.ycc(i, px);
        error_table(px, palettes[block_endpoint[i]], t);
        for (int s = 0; s < 4; ++s)
          for (int p = 0; p < 16; ++p) sum[s][p] += t.e[s][p];
      }
      uint32_t entry = 0;
      for (int p = 0; p < 16; ++p) {
        int best = 0;
        for (int s = 1; s < 4; ++s)
          if (sum[s][p] < sum[best][p]) best = s;
        entry |= uint32_t(best) << (2 * p);
      }
      selectors[c] = entry;
    }
  });
}

// Similar selector entries: the nearest by the squared differences of their values, summed
// over the pixels four at a time through a table of every pair of rows.
Neighbours selector_neighbours(const std::vector<uint32_t>& selectors, const Workers& workers) {
  static const std::vector<uint8_t> row_distance = [] {
    std::vector<uint8_t> t(256 * 256);
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        int d = 0;
        for (int p = 0; p < 4; ++p) {
          const int u = (a >> (2 * p)) & 3, v = (b >> (2 * p)) & 3;
          d += (u - v) * (u - v);
        }
        t[a * 256 + b] = uint8_t(d);
      }
    return t;
  }();
  const uint32_t n = uint32_t(selectors.size());
  return nearest_entries(n, k_selector_neighbours, workers, [&](uint32_t i, uint32_t j) {
    const uint32_t si = selectors[i], sj = selectors[j];
    uint32_t d = 0;
    for (int r = 0; r < 4; ++r) d += row_distance[((si >> (8 * r)) & 0xFF) << 8 | ((sj >> (8 * r)) & 0xFF)];
    return d;
  });
}

// Moves each block to the selector entry of least error among its entry and its neighbours.
void assign_selectors(const Block_set& set, const std::vector<Palette>& palettes,
                      const std::vector<uint32_t>& block_endpoint, const std::vector<uint32_t>& selectors,
                      const Neighbours& near, std::vector<uint32_t>& assignment, const Workers& workers) {
  workers.run(set.size(), k_grain, [&](uint64_t b, uint64_t e) {
    Block_ycc px;
    Error_table t;
    for (uint64_t i = b; i < e; ++i) {
      set.ycc(i, px);
      error_table(px, palettes[block_endpoint[i]], t);
      const uint32_t own = assignment[i];
      uint32_t best = own;
      float best_error = selector_error(t, selectors[own]);
      for (uint32_t n : near.of(own)) {
        const float err = selector_error(t, selectors[n]);
        if (err < best_error) best_error = err, best = n;
      }
      assignment[i] = best;
    }
  });
}

// Each endpoint refitted to its blocks with their selectors as they now are; kept only where
// that lowers the error.
void refit_endpoints(const Block_set& set, const Members& members, const std::vector<uint32_t>& block_selector,
                     const std::vector<uint32_t>& selectors, std::vector<Endpoint>& endpoints, const Workers& workers) {
  workers.run(endpoints.size(), 16, [&](uint64_t b, uint64_t e) {
    Fixed_selector_fitter fitter;
    Block_ycc px;
    Error_table t;
    for (uint64_t c = b; c < e; ++c) {
      const auto blocks = members.of(uint32_t(c));
      if (blocks.empty()) continue;
      fitter.clear();
      float before = 0;
      const Palette old = palette_of(endpoints[c]);
      for (uint64_t i : blocks) {
        set.ycc(i, px);
        fitter.add(px, selectors[block_selector[i]]);
        error_table(px, old, t);
        before += selector_error(t, selectors[block_selector[i]]);
      }
      float after = 0;
      const Endpoint refit = fitter.fit(set.grey, &after);
      if (after < before) endpoints[c] = refit;
    }
  });
}

// Drops entries no block uses and renumbers the blocks' references.
template <class T>
void drop_unused(std::vector<T>& entries, std::vector<uint32_t>& assignment) {
  std::vector<uint32_t> remap(entries.size(), UINT32_MAX);
  for (uint32_t a : assignment) remap[a] = 0;
  uint32_t kept = 0;
  for (size_t i = 0; i < entries.size(); ++i)
    if (remap[i] == 0) {
      entries[kept] = entries[i];
      remap[i] = kept++;
    }
  entries.resize(kept);
  for (uint32_t& a : assignment) a = remap[a];
}

// Merges equal entries (fitting can give two clusters the same one) into the first of them.
template <class T, class Key>
void merge_equal(std::vector<T>& entries, std::vector<uint32_t>& assignment, Key&& key) {
  std::vector<uint32_t> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return key(entries[a]) != key(entries[b]) ? key(entries[a]) < key(entries[b]) : a < b;
  });
  std::vector<uint32_t> first(entries.size());
  for (size_t i = 0; i < order.size(); ++i)
    first[order[i]] = i > 0 && key(entries[order[i]]) == key(entries[order[i - 1]]) ? first[order[i - 1]] : order[i];
  for (uint32_t& a : assignment) a = first[a];
  drop_unused(entries, assignment);
}

uint32_t endpoint_key(const Endpoint& e) { return uint32_t(e.r) << 24 | uint32_t(e.g) << 16 | uint32_t(e.b) << 8 | e.inten; }
uint32_t selector_key(uint32_t s) { return s; }

// Applies a new order (order[new] = old) to the entries and the blocks' references.
template <class T>
void reorder(std::vector<T>& entries, std::vector<uint32_t>& assignment, const std::vector<uint32_t>& order) {
  std::vector<T> sorted(entries.size());
  std::vector<uint32_t> position(entries.size());
  for (size_t i = 0; i < order.size(); ++i) {
    sorted[i] = entries[order[i]];
    position[order[i]] = uint32_t(i);
  }
  entries.swap(sorted);
  for (uint32_t& a : assignment) a = position[a];
}

// A path through the entries that always steps to the nearest one not yet visited.
template <class Distance>
std::vector<uint32_t> greedy_path(uint32_t count, uint32_t first, Distance&& distance) {
  std::vector<uint32_t> order;
  std::vector<uint8_t> done(count, 0);
  order.reserve(count);
  uint32_t at = first;
  for (uint32_t step = 0; step < count; ++step) {
    order.push_back(at);
    done[at] = 1;
    uint32_t next = at;
    float best = std::numeric_limits<float>::max();
    for (uint32_t j = 0; j < count; ++j)
      if (!done[j]) {
        const float d = distance(at, j);
        if (d < best) best = d, next = j;
      }
    at = next;
  }
  return order;
}

void order_endpoints(std::vector<Endpoint>& endpoints, std::vector<uint32_t>& assignment) {
  struct Key {
    float y, cr, cb, spread;
  };
  std::vector<Key> keys(endpoints.size());
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const Palette p = palette_of(endpoints[i]);
    keys[i] = {(p.y[1] + p.y[2]) / 2, (p.cr[1] + p.cr[2]) / 2, (p.cb[1] + p.cb[2]) / 2, float(endpoints[i].inten) * 8};
  }
  uint32_t darkest = 0;
  for (uint32_t i = 1; i < keys.size(); ++i)
    if (keys[i].y < keys[darkest].y) darkest = i;
  const auto order = greedy_path(uint32_t(endpoints.size()), darkest, [&](uint32_t a, uint32_t b) {
    const Key &p = keys[a], &q = keys[b];
    return (p.y - q.y) * (p.y - q.y) + (p.cr - q.cr) * (p.cr - q.cr) + (p.cb - q.cb) * (p.cb - q.cb) +
           (p.spread - q.spread) * (p.spread - q.spread);
  });
  reorder(endpoints, assignment, order);
}

void order_selectors(std::vector<uint32_t>& selectors, std::vector<uint32_t>& assignment) {
  // Delta coding sends each row as its XOR with the entry before: a step costs roughly its
  // changed rows and bits.
  const auto order = greedy_path(uint32_t(selectors.size()), 0, [&](uint32_t a, uint32_t b) {
    const uint32_t x = selectors[a] ^ selectors[b];
    int rows = 0;
    for (int r = 0; r < 4; ++r) rows += ((x >> (8 * r)) & 0xFF) != 0;
    return float(4 * rows + std::popcount(x));
  });
  reorder(selectors, assignment, order);
}

}  // namespace

Built_codebooks build_codebooks(const Block_set& set, Codebook_sizes sizes, const Workers& workers) {
  Built_codebooks out;
  const uint64_t n = set.size();
  if (n == 0) return out;
  Vq_settings vq;
  vq.neighbours = k_endpoint_neighbours;

  // Endpoints: clusters of similar blocks, each fitted to its pixels, then every block moved to
  // the nearby endpoint that really suits it best, and the endpoints fitted again.
  {
    const Vq_codebook clusters = cluster_blocks<4>(
        set, sizes.endpoints, vq, [](uint64_t, const Block_ycc& px, float* f) { endpoint_feature(px, f); },
        out.block_endpoint, workers);
    out.endpoints.assign(clusters.size(), Endpoint{});
    fit_endpoints(set, members_of(out.block_endpoint, clusters.size()), out.endpoints, workers);
    assign_endpoints(set, out.endpoints, clusters.neighbours(), out.block_endpoint, workers);
    fit_endpoints(set, members_of(out.block_endpoint, clusters.size()), out.endpoints, workers);
    merge_equal(out.endpoints, out.block_endpoint, endpoint_key);
  }
  std::vector<Palette> palettes(out.endpoints.size());
  for (size_t i = 0; i < out.endpoints.size(); ++i) palettes[i] = palette_of(out.endpoints[i]);

  // Selectors: each block's best selectors under its endpoint, clustered; each entry then takes
  // the values of least error over its blocks, and blocks move to the entry that suits them.
  {
    // The passes below refine the entries by the blocks' real errors, which k-means passes over
    // the features would only anticipate.
    vq.neighbours = k_selector_neighbours;
    vq.lloyd_passes = 0;
    const Vq_codebook clusters = cluster_blocks<16>(
        set, sizes.selectors, vq,
        [&](uint64_t block, const Block_ycc& px, float* f) { selector_feature(px, palettes[out.block_endpoint[block]], f); },
        out.block_selector, workers);
    out.selectors.assign(clusters.size(), 0);
    Neighbours near;
    for (int pass = 0; pass < k_selector_passes; ++pass) {
      fit_selectors(set, palettes, out.block_endpoint, members_of(out.block_selector, clusters.size()), out.selectors,
                    workers);
      if (pass == 0) near = selector_neighbours(out.selectors, workers);  // entries move little after the first fit
      assign_selectors(set, palettes, out.block_endpoint, out.selectors, near, out.block_selector, workers);
    }
  }

  // The endpoints fitted once more, now to the selectors the blocks use, and the selectors
  // chosen again under them.
  refit_endpoints(set, members_of(out.block_endpoint, uint32_t(out.endpoints.size())), out.block_selector,
                  out.selectors, out.endpoints, workers);
  for (size_t i = 0; i < out.endpoints.size(); ++i) palettes[i] = palette_of(out.endpoints[i]);
  assign_selectors(set, palettes, out.block_endpoint, out.selectors, selector_neighbours(out.selectors, workers),
                   out.block_selector, workers);

  merge_equal(out.endpoints, out.block_endpoint, endpoint_key);
  merge_equal(out.selectors, out.block_selector, selector_key);
  order_endpoints(out.endpoints, out.block_endpoint);
  order_selectors(out.selectors, out.block_selector);
  out.selector_neighbours = selector_neighbours(out.selectors, workers);
  return out;
}

}  // namespace quarn::i3s::ktx2
