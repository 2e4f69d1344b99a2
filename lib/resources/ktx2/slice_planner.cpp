#include "resources/ktx2/slice_planner.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarn::i3s::ktx2 {

namespace {

// A symbol that has no code yet gets one about this long if it is used.
constexpr float k_bits_unused_symbol = 18.0f;

struct Endpoint_option {
  uint32_t endpoint;
  uint8_t pred;
  float bits;
};

}  // namespace

Slice_rates guess_rates(uint32_t endpoint_count, uint32_t selector_count, uint32_t history_size) {
  Slice_rates r;
  r.delta.resize(endpoint_count);
  for (uint32_t d = 0; d < endpoint_count; ++d) {
    const uint32_t distance = std::min(d, endpoint_count - d);
    r.delta[d] = std::min(2.0f + 1.5f * std::log2(1.0f + float(distance)), std::log2(float(endpoint_count)) + 2.0f);
  }
  r.selector.resize(uint64_t{selector_count} + history_size);
  for (uint32_t s = 0; s < selector_count; ++s) r.selector[s] = std::log2(float(selector_count)) + 1.0f;
  for (uint32_t h = 0; h < history_size; ++h) r.selector[selector_count + h] = 2.0f + std::log2(1.0f + float(h));
  r.predicted = 1.5f;
  r.delta_pred = 2.0f;
  r.run_continued = 0.3f;
  return r;
}

Slice_rates rates_of(const Slice_codes& codes) {
  Slice_rates r;
  auto bits = [](const Huffman_code& c, size_t s) { return c.lengths[s] ? float(c.lengths[s]) : k_bits_unused_symbol; };
  r.delta.resize(codes.delta.lengths.size());
  for (size_t d = 0; d < r.delta.size(); ++d) r.delta[d] = bits(codes.delta, d);
  const size_t symbols = codes.selector.lengths.size() - 1;  // the run symbol is priced below
  r.selector.resize(symbols);
  for (size_t s = 0; s < symbols; ++s) r.selector[s] = bits(codes.selector, s);
  // The prediction symbols of a group are shared by its four blocks: each pays a quarter of a
  // typical symbol, a delta somewhat more since it makes the group's symbol a rarer one.
  double total = 0, count = 0;
  for (size_t s = 0; s < codes.pred.lengths.size(); ++s)
    if (codes.pred.lengths[s]) total += codes.pred.lengths[s], count += 1;
  r.predicted = float(total / std::max(1.0, count) / 4);
  r.delta_pred = r.predicted + 1.0f;
  r.run_continued = 0.3f;
  return r;
}

Slice_plan plan_slice(const Slice_blocks& slice, const Planner_books& books) {
  Slice_plan plan;
  plan.blocks_x = slice.blocks_x;
  plan.blocks_y = slice.blocks_y;
  plan.blocks.resize(uint64_t{slice.blocks_x} * slice.blocks_y);
  const uint32_t endpoint_count = static_cast<uint32_t>(books.palettes.size());
  const uint32_t selector_count = static_cast<uint32_t>(books.selectors.size());
  const Slice_rates& rates = books.rates;
  const float lambda = books.lambda;
  Selector_history history(books.history_size);
  uint32_t prev_endpoint = 0;
  bool run_open = false;  // the block before took history position 0
  uint32_t prev_selector = UINT32_MAX;
  Block_ycc px;
  Error_table table;
  for (uint32_t y = 0; y < slice.blocks_y; ++y) {
    for (uint32_t x = 0; x < slice.blocks_x; ++x) {
      const uint64_t i = uint64_t{y} * slice.blocks_x + x;
      slice.set->ycc(slice.first + i, px);
      const uint32_t own = slice.endpoints[i], own_selector = slice.selectors[i];

      Endpoint_option options[4];
      int option_count = 0;
      auto offer = [&](uint32_t endpoint, uint8_t pred, float bits) {
        for (int k = 0; k < option_count; ++k)
          if (options[k].endpoint == endpoint) {
            if (bits < options[k].bits) options[k] = {endpoint, pred, bits};
            return;
          }
        options[option_count++] = {endpoint, pred, bits};
      };
      offer(own, k_pred_delta, rates.delta_pred + rates.delta[(own + endpoint_count - prev_endpoint) % endpoint_count]);
      if (x > 0) offer(plan.blocks[i - 1].endpoint, k_pred_left, rates.predicted);
      if (y > 0) offer(plan.blocks[i - slice.blocks_x].endpoint, k_pred_above, rates.predicted);
      if (x > 0 && y > 0) offer(plan.blocks[i - slice.blocks_x - 1].endpoint, k_pred_above_left, rates.predicted);

      float best_cost = std::numeric_limits<float>::max();
      Block_code best;
      for (int k = 0; k < option_count; ++k) {
        const Endpoint_option& o = options[k];
        error_table(px, books.palettes[o.endpoint], table);
        auto consider = [&](uint32_t selector, int history_position, float bits) {
          const float cost = selector_error(table, books.selectors[selector]) + lambda * (o.bits + bits);
          // The previous block's selector, sent again, is sent from the history even where
          // its own code is shorter: each use moves it up, and at the front a run of it costs
          // almost nothing, which choosing block by block would never reach.
          const bool repeat = history_position >= 0 && selector == prev_selector;
          if (cost < best_cost || (repeat && cost == best_cost && best.history < 0)) {
            best_cost = cost;
            best = {uint16_t(o.endpoint), uint16_t(selector), o.pred, int8_t(history_position)};
          }
        };
        consider(own_selector, -1, rates.selector[own_selector]);
        // Another endpoint may want other selectors, and a similar entry may have a shorter code.
        for (uint32_t near : books.neighbours.of(own_selector)) consider(near, -1, rates.selector[near]);
        for (uint32_t h = 0; h < history.size(); ++h) {
          float bits = h == 0 && run_open ? rates.run_continued : rates.selector[selector_count + h];
          if (history[h] == prev_selector) bits = std::min(bits, rates.selector[prev_selector]);
          consider(history[h], int(h), bits);
        }
      }
      plan.blocks[i] = best;
      if (best.history >= 0) {
        history.use(uint32_t(best.history));
      } else {
        history.add(best.selector);
      }
      run_open = best.history == 0;
      prev_endpoint = best.endpoint;
      prev_selector = best.selector;
    }
  }
  return plan;
}

}  // namespace quarn::i3s::ktx2
