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
    for (uint32_t bx = 0; bx < ref.blocks_x; ++bx, out += k_block_bytes)
      for (uint32_t p = 0; p < 16; ++p) {
        const uint32_t x = std::min(bx * 4 + p % 4, level.width - 1), y = std::min(by * 4 + p / 4, level.height - 1);
        const uint8_t* in = level.rgba.data() + (uint64_t{y} * level.width + x) * 4;
        for (int c = 0; c < 3; ++c) out[16 * c + p] = alpha ? in[3] : in[c];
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
  Neighbours neighbours;  // of the selector entries
  std::vector<uint32_t> block_endpoint[2], block_selector[2];  // colour, alpha
};

Merged merge(Built_codebooks& colour, Built_codebooks* alpha) {
  Merged m;
  m.endpoints = colour.endpoints;
  m.selectors = colour.selectors;
  m.neighbours = colour.selector_neighbours;
  m.block_endpoint[0] = std::move(colour.block_endpoint);
  m.block_selector[0] = std::move(colour.block_selector);
  if (alpha) {
    const uint32_t e0 = uint32_t(m.endpoints.size()), s0 = uint32_t(m.selectors.size());
    m.endpoints.insert(m.endpoints.end(), alpha->endpoints.begin(), alpha->endpoints.end());
    m.selectors.insert(m.selectors.end(), alpha->selectors.begin(), alpha->selectors.end());
    for (uint32_t n : alpha->selector_neighbours.lists) m.neighbours.lists.push_back(n + s0);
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
    for (uint32_t i = 0; i < m.neighbours.count; ++i) m.neighbours.lists.push_back(0);
  }
  return m;
}

// The levels of the image down to 1 x 1, and whether it has alpha below 255 and only grey.
struct Source {
  std::vector<Level_image> levels;
  bool has_alpha = false, grey = true;
};

Source make_levels(const uint8_t* pixels, uint32_t width, uint32_t height, int channels) {
  Source s;
  s.levels.resize(1);
  Level_image& base = s.levels[0];
  base.width = width;
  base.height = height;
  base.rgba.resize(uint64_t{width} * height * 4);
  for (uint64_t i = 0; i < uint64_t{width} * height; ++i) {
    const uint8_t* in = pixels + i * channels;
    uint8_t* p = base.rgba.data() + i * 4;
    p[0] = in[0], p[1] = in[1], p[2] = in[2], p[3] = channels == 4 ? in[3] : 255;
    s.has_alpha |= p[3] != 255;
    s.grey &= p[0] == p[1] && p[1] == p[2];
  }
  while (s.levels.back().width > 1 || s.levels.back().height > 1) s.levels.push_back(next_level(s.levels.back(), true));
  return s;
}

// The blocks of every level, colour and (with alpha) alpha, each kind in a set of its own.
struct Blocks {
  Block_set sets[2];
  std::vector<Slice_ref> refs[2];  // per level
  size_t kinds = 1;
};

Blocks make_blocks(const Source& source) {
  Blocks b;
  b.kinds = source.has_alpha ? 2 : 1;
  b.sets[0].grey = source.grey;
  b.sets[1].grey = true;
  for (size_t kind = 0; kind < b.kinds; ++kind) {
    b.refs[kind].resize(source.levels.size());
    for (size_t l = 0; l < source.levels.size(); ++l) add_blocks(source.levels[l], kind == 1, b.sets[kind], b.refs[kind][l]);
  }
  return b;
}

// How every slice is coded (level 0 colour, level 0 alpha, level 1 colour, ...) and the codes
// made for them: a first plan with guessed rates gives codes, the second plans with their
// real lengths.
std::vector<Slice_plan> plan_slices(const Blocks& blocks, const Merged& m, int quality, const Workers& workers,
                                    Slice_codes& codes) {
  Planner_books books;
  for (const Endpoint& e : m.endpoints) books.palettes.push_back(palette_of(e));
  books.selectors = m.selectors;
  books.neighbours = m.neighbours;
  books.history_size = k_history_size;
  books.lambda = lambda_for(quality);
  const uint32_t endpoint_count = uint32_t(m.endpoints.size()), selector_count = uint32_t(m.selectors.size());
  std::vector<Slice_plan> plans(blocks.refs[0].size() * blocks.kinds);
  auto plan_all = [&] {
    workers.run(plans.size(), 1, [&](uint64_t b, uint64_t e) {
      for (uint64_t s = b; s < e; ++s) {
        const size_t kind = s % blocks.kinds;
        const Slice_ref& r = blocks.refs[kind][s / blocks.kinds];
        const Slice_blocks slice{&blocks.sets[kind], r.first, r.blocks_x, r.blocks_y,
                                 m.block_endpoint[kind].data() + r.first, m.block_selector[kind].data() + r.first};
        plans[s] = plan_slice(slice, books);
      }
    });
    Slice_symbol_counts counts(endpoint_count, selector_count, k_history_size);
    for (const Slice_plan& p : plans) counts.add(p);
    return counts.make_codes();
  };
  books.rates = guess_rates(endpoint_count, selector_count, k_history_size);
  codes = plan_all();
  books.rates = rates_of(codes);
  codes = plan_all();
  return plans;
}

bool encode(const uint8_t* pixels, uint32_t width, uint32_t height, int channels, const Encoder_settings& settings,
            std::vector<uint8_t>& out) {
  const Workers workers(settings.threads);
  const int quality = std::clamp(settings.quality, 1, 255);
  const Source source = make_levels(pixels, width, height, channels);
  const Blocks blocks = make_blocks(source);
  Built_codebooks colour = build_codebooks(blocks.sets[0], sizes_for(blocks.sets[0].size(), quality), workers);
  Built_codebooks alpha;
  if (source.has_alpha) alpha = build_codebooks(blocks.sets[1], sizes_for(blocks.sets[1].size(), quality), workers);
  const Merged m = merge(colour, source.has_alpha ? &alpha : nullptr);
  Slice_codes codes;
  const std::vector<Slice_plan> plans = plan_slices(blocks, m, quality, workers, codes);

  Container_parts parts;
  parts.width = width;
  parts.height = height;
  parts.has_alpha = source.has_alpha;
  parts.srgb = true;
  parts.endpoint_count = uint32_t(m.endpoints.size());
  parts.selector_count = uint32_t(m.selectors.size());
  parts.endpoints = write_endpoint_codebook(m.endpoints);
  parts.selectors = write_selector_codebook(m.selectors);
  parts.tables = write_slice_tables(codes);
  parts.levels.resize(source.levels.size());
  workers.run(plans.size(), 1, [&](uint64_t b, uint64_t e) {
    for (uint64_t s = b; s < e; ++s) {
      auto& level = parts.levels[s / blocks.kinds];
      (s % blocks.kinds == 0 ? level.rgb : level.alpha) =
          write_slice(plans[s], codes, parts.endpoint_count, parts.selector_count);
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
