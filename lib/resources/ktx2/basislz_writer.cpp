#include "resources/ktx2/basislz_writer.h"

#include <algorithm>

namespace quarn::i3s::ktx2 {

namespace {

// Variable-length count: chunks of bits - 1 value bits, the top bit saying that another follows.
void put_varint(Bit_writer& out, uint32_t v, unsigned bits) {
  const uint32_t mask = (1u << (bits - 1)) - 1;
  do {
    const uint32_t chunk = v & mask;
    v >>= bits - 1;
    out.bits(chunk | (v ? mask + 1 : 0), bits);
  } while (v);
}

// Which colour delta code an endpoint channel uses: by the channel's previous value.
int colour_model(uint32_t previous) { return previous <= 9 ? 0 : previous <= 21 ? 1 : 2; }

bool all_grey(std::span<const Endpoint> endpoints) {
  return std::all_of(endpoints.begin(), endpoints.end(), [](const Endpoint& e) { return e.r == e.g && e.g == e.b; });
}

// Walks the endpoint codebook's delta symbols: f(model, symbol), models 0..2 colour, 3 intensity.
template <class F>
void endpoint_symbols(std::span<const Endpoint> endpoints, bool grey, F&& f) {
  uint32_t prev_inten = 0, prev[3] = {16, 16, 16};
  for (const Endpoint& e : endpoints) {
    f(3, (e.inten - prev_inten) & 7);
    prev_inten = e.inten;
    const uint32_t v[3] = {e.r, e.g, e.b};
    for (int c = 0; c < (grey ? 1 : 3); ++c) {
      f(colour_model(prev[c]), (v[c] - prev[c]) & 31);
      prev[c] = v[c];
    }
  }
}

// The 8-bit prediction symbol of each 2 x 2 group, groups in rows; positions outside the slice
// are left to the caller (mask bits clear).
struct Group {
  uint32_t symbol = 0;
  uint32_t mask = 0;
};

std::vector<Group> groups_of(const Slice_plan& plan) {
  const uint32_t gx = (plan.blocks_x + 1) / 2, gy = (plan.blocks_y + 1) / 2;
  std::vector<Group> groups(uint64_t{gx} * gy);
  for (uint32_t y = 0; y < plan.blocks_y; ++y)
    for (uint32_t x = 0; x < plan.blocks_x; ++x) {
      Group& g = groups[uint64_t{y / 2} * gx + x / 2];
      const uint32_t shift = 2 * ((x & 1) + 2 * (y & 1));
      g.symbol |= uint32_t{plan.blocks[uint64_t{y} * plan.blocks_x + x].pred} << shift;
      g.mask |= 3u << shift;
    }
  return groups;
}

// What a group sends: a symbol, the start of a run of the last symbol over `run` groups, or
// nothing inside a run.
struct Group_code {
  enum Kind : uint8_t { symbol, run_start, in_run } kind = symbol;
  uint32_t value = 0;  // the symbol, or the run's group count
};

std::vector<Group_code> code_groups(const Slice_plan& plan) {
  const std::vector<Group> groups = groups_of(plan);
  std::vector<Group_code> out(groups.size());
  // The reader starts with 0 as the last symbol; the first group sends a delta for its first
  // block, so it never repeats that.
  uint32_t last = 0;
  auto fits_last = [&](const Group& g) { return (g.symbol & g.mask) == (last & g.mask); };
  for (size_t i = 0; i < groups.size();) {  // every pass codes at least one group
    size_t run = 0;
    while (i + run < groups.size() && fits_last(groups[i + run])) ++run;
    if (i > 0 && run >= k_pred_min_repeat) {
      out[i] = {Group_code::run_start, static_cast<uint32_t>(run)};
      for (size_t j = 1; j < run; ++j) out[i + j] = {Group_code::in_run, 0};
      i += run;
      continue;
    }
    // Positions outside the slice take the last symbol's bits, which lets runs go on.
    const Group& g = groups[i];
    last = (g.symbol & g.mask) | (last & ~g.mask);
    out[i] = {Group_code::symbol, last};
    ++i;
  }
  return out;
}

// Walks the symbols of a slice in the order the reader takes them.
template <class Sink>
void slice_symbols(const Slice_plan& plan, uint32_t endpoint_count, uint32_t selector_count, uint32_t history_size,
                   Sink& sink) {
  const std::vector<Group_code> groups = code_groups(plan);
  const uint32_t gx = (plan.blocks_x + 1) / 2;
  const uint32_t run_symbol = selector_count + history_size;
  const uint64_t total = plan.blocks.size();
  uint32_t prev_endpoint = 0;
  uint64_t selector_run = 0;
  for (uint32_t y = 0; y < plan.blocks_y; ++y) {
    for (uint32_t x = 0; x < plan.blocks_x; ++x) {
      const uint64_t at = uint64_t{y} * plan.blocks_x + x;
      const Block_code& b = plan.blocks[at];
      if ((x & 1) == 0 && (y & 1) == 0) {
        const Group_code& g = groups[uint64_t{y / 2} * gx + x / 2];
        if (g.kind == Group_code::symbol) {
          sink.pred(g.value);
        } else if (g.kind == Group_code::run_start) {
          sink.pred(k_pred_repeat_symbol);
          sink.raw_varint(g.value - k_pred_min_repeat, 5);
        }
      }
      if (b.pred == k_pred_delta) sink.delta((b.endpoint + endpoint_count - prev_endpoint) % endpoint_count);
      prev_endpoint = b.endpoint;

      if (selector_run > 0) {
        --selector_run;
        continue;
      }
      if (b.history == 0) {
        uint64_t run = 1;
        while (at + run < total && plan.blocks[at + run].history == 0) ++run;
        if (run >= k_history_rle_threshold) {
          const uint64_t extra = run - k_history_rle_threshold;
          sink.selector(run_symbol);
          if (extra < k_history_rle_long) {
            sink.run(static_cast<uint32_t>(extra));
          } else {
            sink.run(k_history_rle_long);
            sink.raw_varint(static_cast<uint32_t>(extra), 8);
          }
          selector_run = run - 1;
          continue;
        }
      }
      sink.selector(b.history >= 0 ? selector_count + static_cast<uint32_t>(b.history) : b.selector);
    }
  }
}

}  // namespace

struct Counting_sink {
  Slice_symbol_counts& c;
  void pred(uint32_t s) { ++c.pred_[s]; }
  void delta(uint32_t s) { ++c.delta_[s]; }
  void selector(uint32_t s) { ++c.selector_[s]; }
  void run(uint32_t s) { ++c.run_[s]; }
  void raw_varint(uint32_t, unsigned) {}
};

namespace {

struct Writing_sink {
  const Slice_codes& codes;
  Bit_writer& out;
  void pred(uint32_t s) { codes.pred.put(out, s); }
  void delta(uint32_t s) { codes.delta.put(out, s); }
  void selector(uint32_t s) { codes.selector.put(out, s); }
  void run(uint32_t s) { codes.run.put(out, s); }
  void raw_varint(uint32_t v, unsigned bits) { put_varint(out, v, bits); }
};

}  // namespace

std::vector<uint8_t> write_endpoint_codebook(std::span<const Endpoint> endpoints) {
  const bool grey = all_grey(endpoints);
  std::vector<uint32_t> counts[4] = {std::vector<uint32_t>(32), std::vector<uint32_t>(32), std::vector<uint32_t>(32),
                                     std::vector<uint32_t>(8)};
  endpoint_symbols(endpoints, grey, [&](int model, uint32_t symbol) { ++counts[model][symbol]; });
  Huffman_code codes[4];
  Bit_writer out;
  for (int m = 0; m < 4; ++m) {
    codes[m] = make_huffman_code(counts[m]);
    write_huffman_table(out, codes[m]);
  }
  out.bits(grey ? 1 : 0, 1);
  endpoint_symbols(endpoints, grey, [&](int model, uint32_t symbol) { codes[model].put(out, symbol); });
  return out.take();
}

std::vector<uint8_t> write_selector_codebook(std::span<const uint32_t> selectors) {
  Bit_writer raw;
  raw.bits(0, 2);
  raw.bits(1, 1);
  for (uint32_t s : selectors) raw.bits(s, 32);
  if (selectors.size() < 2) return raw.take();
  // Each entry as the bytewise difference (XOR) from the one before: neighbouring entries of a
  // well ordered codebook share most rows.
  std::vector<uint32_t> counts(256, 0);
  auto delta = [&](size_t i, int row) { return ((selectors[i] ^ selectors[i - 1]) >> (8 * row)) & 0xFF; };
  for (size_t i = 1; i < selectors.size(); ++i)
    for (int row = 0; row < 4; ++row) ++counts[delta(i, row)];
  const Huffman_code code = make_huffman_code(counts);
  Bit_writer coded;
  coded.bits(0, 2);
  coded.bits(0, 1);
  write_huffman_table(coded, code);
  coded.bits(selectors[0], 32);
  for (size_t i = 1; i < selectors.size(); ++i)
    for (int row = 0; row < 4; ++row) code.put(coded, delta(i, row));
  return coded.bit_count() < raw.bit_count() ? coded.take() : raw.take();
}

Slice_symbol_counts::Slice_symbol_counts(uint32_t endpoint_count, uint32_t selector_count, uint32_t history_size)
    : history_size_(history_size),
      pred_(k_pred_repeat_symbol + 1, 0),
      delta_(endpoint_count, 0),
      selector_(selector_count + history_size + 1, 0),
      run_(k_history_run_symbols, 0) {}

void Slice_symbol_counts::add(const Slice_plan& plan) {
  Counting_sink sink{*this};
  slice_symbols(plan, static_cast<uint32_t>(delta_.size()), static_cast<uint32_t>(selector_.size()) - history_size_ - 1,
                history_size_, sink);
}

Slice_codes Slice_symbol_counts::make_codes() const {
  return {make_huffman_code(pred_), make_huffman_code(delta_), make_huffman_code(selector_), make_huffman_code(run_),
          history_size_};
}

std::vector<uint8_t> write_slice_tables(const Slice_codes& codes) {
  Bit_writer out;
  for (const Huffman_code* c : {&codes.pred, &codes.delta, &codes.selector, &codes.run}) write_huffman_table(out, *c);
  out.bits(codes.history_size, 13);
  return out.take();
}

std::vector<uint8_t> write_slice(const Slice_plan& plan, const Slice_codes& codes, uint32_t endpoint_count,
                                 uint32_t selector_count) {
  Bit_writer out;
  Writing_sink sink{codes, out};
  slice_symbols(plan, endpoint_count, selector_count, codes.history_size, sink);
  return out.take();
}

}  // namespace quarn::i3s::ktx2
