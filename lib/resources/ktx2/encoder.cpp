#include "resources/ktx2/encoder.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "resources/ktx2/basislz_writer.h"
#include "resources/ktx2/codebook_builder.h"
#include "resources/ktx2/container.h"
#include "resources/ktx2/mipmaps.h"
#include "resources/ktx2/slice_planner.h"

namespace quarn::i3s::ktx2 {

namespace {

constexpr uint64_t k_max_rgba_bytes = uint64_t{1} << 31;
// Codebook sizes and slice symbols share 14-bit Huffman tables: the colour and the alpha
// codebooks together, with the history and run symbols, must stay below 2^14 entries.
constexpr uint32_t k_max_entries_per_set = 8000;
// A longer history finds a few more matches but makes every reference to it dearer.
constexpr uint32_t k_history_size = 32;

// Where a slice's blocks are in its block set.
struct Slice_ref {
  uint32_t blocks_x = 0, blocks_y = 0;
  uint64_t first = 0;
};

// The blocks of a level, rows from the top; pixels past the right and bottom edges repeat the
// last column and row. `alpha` takes the alpha into all three channels.
void add_blocks(const Level_image& level, bool alpha, Block_set& set, Slice_ref& ref) {
  ref.blocks_x = (level.width + 3) / 4;
  ref.blocks_y = (level.height + 3) / 4;
  ref.first = set.size();
  set.rgb.resize(set.rgb.size() + uint64_t{ref.blocks_x} * ref.blocks_y * k_block_bytes);
  uint8_t* out = set.rgb.data() + ref.first * k_block_bytes;
  for (uint32_t by = 0; by < ref.blocks_y; ++by)
    for (uint32_t bx = 0; bx < ref.blocks_x; ++bx)
    {
      for (uint32_t p = 0; p < 16; ++p) {
        const uint32_t x = std::min(bx * 4 + p % 4, level.width - 1), y = std::min(by * 4 + p / 4, level.height - 1);
        const uint8_t* in = level.rgba.data() + (uint64_t{y} * level.width + x) * 4;
        for (int c = 0; c < 3; ++c) out[16 * c + p] = alpha ? in[3] : in[c];
      }
      out += k_block_bytes;
    }
}

// Codebook sizes for a number of blocks: endpoints grow slowly with it (a larger image repeats
// the colours it holds), selectors faster, up to a few thousand; the quality setting scales
// both, doubling them every 64 steps.
Codebook_sizes sizes_for(uint64_t blocks, int quality) {
  const double scale = std::pow(2.0, (quality - 128) / 64.0), n = double(blocks);
  auto size = [&](double v) {
    return static_cast<uint32_t>(std::clamp(std::round(v * scale), 1.0, std::min(n, double(k_max_entries_per_set))));
  };
  return {size(55 * std::pow(n, 0.27)), size(std::min(2.0 * std::pow(n, 0.75), 3000.0))};
}

// Error units a bit is worth when a block's coding is chosen: halved every 32 quality steps.
float lambda_for(int quality) { return static_cast<float>(2.0 * std::pow(2.0, (128 - quality) / 32.0)); }

// The codebooks of the colour and alpha blocks side by side: alpha entries follow the colour
// ones and the alpha blocks' references move with them.
struct Merged {
  std::vector<Endpoint> endpoints;
  std::vector<uint32_t> selectors;
  std::vector<uint32_t> neighbours;
  uint32_t neighbour_count = 0;
  std::vector<uint32_t> block_endpoint[2], block_selector[2];  // colour, alpha
};

Merged merge(Built_codebooks& colour, Built_codebooks* alpha) {
  Merged m;
  m.neighbour_count = colour.neighbour_count;
  m.endpoints = colour.endpoints;
  m.selectors = colour.selectors;
  m.neighbours = colour.selector_neighbours;
  m.block_endpoint[0] = std::move(colour.block_endpoint);
  m.block_selector[0] = std::move(colour.block_selector);
  if (alpha) {
    const uint32_t e0 = uint32_t(m.endpoints.size()), s0 = uint32_t(m.selectors.size());
    m.endpoints.insert(m.endpoints.end(), alpha->endpoints.begin(), alpha->endpoints.end());
    m.selectors.insert(m.selectors.end(), alpha->selectors.begin(), alpha->selectors.end());
    for (uint32_t n : alpha->selector_neighbours) m.neighbours.push_back(n + s0);
    m.block_endpoint[1] = std::move(alpha->block_endpoint);
    m.block_selector[1] = std::move(alpha->block_selector);
    for (uint32_t& e : m.block_endpoint[1]) e += e0;
    for (uint32_t& s : m.block_selector[1]) s += s0;
  }
  // Every code of the file needs two symbols or more (see make_huffman_code): a codebook of
  // one entry gets a second that no block uses.
  if (m.endpoints.size() < 2) m.endpoints.push_back(m.endpoints.back());
  if (m.selectors.size() < 2) {
    m.selectors.push_back(m.selectors.back());
    for (uint32_t i = 0; i < m.neighbour_count; ++i) m.neighbours.push_back(0);
  }
  return m;
}

bool encode(const uint8_t* pixels, uint32_t width, uint32_t height, int channels, const Encoder_settings& settings,
            std::vector<uint8_t>& out) {
  const Workers workers(settings.threads);
  const int quality = std::clamp(settings.quality, 1, 255);
  std::vector<Level_image> levels(1);
  Level_image& base = levels[0];
  base.width = width;
  base.height = height;
  base.rgba.resize(uint64_t{width} * height * 4);
  bool has_alpha = false, grey = true;
  for (uint64_t i = 0; i < uint64_t{width} * height; ++i) {
    const uint8_t* in = pixels + i * channels;
    uint8_t* p = base.rgba.data() + i * 4;
    p[0] = in[0], p[1] = in[1], p[2] = in[2], p[3] = channels == 4 ? in[3] : 255;
    has_alpha |= p[3] != 255;
    grey &= p[0] == p[1] && p[1] == p[2];
  }
  while (levels.back().width > 1 || levels.back().height > 1) levels.push_back(next_level(levels.back(), true));

  Block_set sets[2];
  sets[0].grey = grey;
  sets[1].grey = true;
  std::vector<Slice_ref> refs[2];
  for (int kind = 0; kind < (has_alpha ? 2 : 1); ++kind) {
    refs[kind].resize(levels.size());
    for (size_t l = 0; l < levels.size(); ++l) add_blocks(levels[l], kind == 1, sets[kind], refs[kind][l]);
  }
  Built_codebooks colour = build_codebooks(sets[0], sizes_for(sets[0].size(), quality), workers);
  Built_codebooks alpha;
  if (has_alpha) alpha = build_codebooks(sets[1], sizes_for(sets[1].size(), quality), workers);
  Merged m = merge(colour, has_alpha ? &alpha : nullptr);

  Planner_books books;
  for (const Endpoint& e : m.endpoints) books.palettes.push_back(palette_of(e));
  books.selectors = m.selectors;
  books.neighbours = m.neighbours;
  books.neighbour_count = m.neighbour_count;
  books.history_size = k_history_size;
  books.lambda = lambda_for(quality);
  // Slices in order: level 0 colour, level 0 alpha, level 1 colour, ...
  const size_t kinds = has_alpha ? 2 : 1;
  const uint32_t endpoint_count = uint32_t(m.endpoints.size()), selector_count = uint32_t(m.selectors.size());
  std::vector<Slice_plan> plans(levels.size() * kinds);
  auto plan_all = [&] {
    workers.run(plans.size(), 1, [&](uint64_t b, uint64_t e) {
      for (uint64_t s = b; s < e; ++s) {
        const size_t l = s / kinds, kind = s % kinds;
        const Slice_ref& r = refs[kind][l];
        Slice_blocks blocks{&sets[kind], r.first, r.blocks_x, r.blocks_y, m.block_endpoint[kind].data() + r.first,
                            m.block_selector[kind].data() + r.first};
        plans[s] = plan_slice(blocks, books);
      }
    });
    Slice_symbol_counts counts(endpoint_count, selector_count, k_history_size);
    for (const Slice_plan& p : plans) counts.add(p);
    return counts.make_codes();
  };
  // A first plan with guessed rates gives codes; the second plans with their real lengths.
  books.rates = guess_rates(endpoint_count, selector_count, k_history_size);
  Slice_codes codes = plan_all();
  books.rates = rates_of(codes, sets[0].size() + sets[1].size());
  codes = plan_all();

  Container_parts parts;
  parts.width = width;
  parts.height = height;
  parts.has_alpha = has_alpha;
  parts.srgb = true;
  parts.endpoint_count = endpoint_count;
  parts.selector_count = selector_count;
  parts.endpoints = write_endpoint_codebook(m.endpoints);
  parts.selectors = write_selector_codebook(m.selectors);
  parts.tables = write_slice_tables(codes);
  parts.levels.resize(levels.size());
  workers.run(plans.size(), 1, [&](uint64_t b, uint64_t e) {
    for (uint64_t s = b; s < e; ++s) {
      auto& level = parts.levels[s / kinds];
      (s % kinds == 0 ? level.rgb : level.alpha) = write_slice(plans[s], codes, endpoint_count, selector_count);
    }
  });
  out = write_container(parts);
  return true;
}

}  // namespace

bool encode_etc1s(const uint8_t* pixels, uint32_t width, uint32_t height, int channels,
                  const Encoder_settings& settings, std::vector<uint8_t>& out) {
  if (pixels == nullptr || (channels != 3 && channels != 4) || width == 0 || height == 0) return false;
  if (uint64_t{width} * height * 4 >= k_max_rgba_bytes) return false;
  std::vector<uint8_t> file;
  try {
    if (!encode(pixels, width, height, channels, settings, file)) return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  out.swap(file);
  return true;
}

}  // namespace quarn::i3s::ktx2
