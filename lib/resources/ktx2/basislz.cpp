/*
 * Reads the BasisLZ global data and decodes ETC1S slices into per-block codebook indices.
 * read_codebooks resets its output, then reads the endpoint codebook, the selector codebook and
 * the four slice tables, in that order. decode_slice needs those filled Codebooks. It carries
 * state across the whole slice: prediction-symbol repeats, the previous endpoint, two rows of
 * endpoint indices, the selector history and selector runs. Its reads must follow the same order
 * in which slice_symbols writes. Counts taken from the file are bounded by the bits available
 * before any vector is sized from them.
 */
#include "resources/ktx2/basislz.h"

namespace quarn::i3s::ktx2 {

namespace {


// Variable-length count: chunks of `bits` bits whose top bit says that another follows.
uint32_t read_varint(Bit_reader& in, unsigned bits) {
  // Example with bits = 5: chunk 19 (10011b) gives 3 and continues, chunk 2 adds 2 << 4, so the
  // result is 35.
  const uint32_t more = 1u << (bits - 1);
  uint32_t v = 0;
  for (unsigned shift = 0; shift < 32; shift += bits - 1) {
    const uint32_t chunk = in.bits(bits);
    v |= (chunk & (more - 1)) << shift;
    if (!(chunk & more)) break;
  }
  return v;
}

bool read_endpoints(std::span<const uint8_t> bytes, uint32_t count, Codebooks& out) {
  // Each endpoint takes at least two codes of at least one bit.
  if (count > uint64_t{bytes.size()} * 4) return false;
  Bit_reader in(bytes);
  Huffman_table color[3], inten;
  for (auto& t : color)
    if (!read_huffman_table(in, t)) return false;
  if (!read_huffman_table(in, inten)) return false;
  // A grey codebook sends one colour delta per endpoint, copied to all three channels.
  const bool grey = in.bits(1) != 0;
  out.endpoints.resize(count);
  uint32_t prev_inten = 0;
  // These starting predictions match the ones endpoint_symbols starts from in the writer.
  uint32_t prev[3] = {16, 16, 16};
  for (Endpoint& e : out.endpoints) {
    const uint32_t di = inten.decode(in);
    if (di > 7) return false;
    // Intensity deltas wrap modulo 8. Example: previous 6, delta 3 → 9 & 7 = 1.
    prev_inten = (prev_inten + di) & 7;
    e.inten = static_cast<uint8_t>(prev_inten);
    for (int c = 0; c < (grey ? 1 : 3); ++c) {
      // The table is picked by the channel's previous value: up to 9 uses table 0, 10 to 21 uses
      // table 1, and anything higher uses table 2.
      const Huffman_table& t = color[prev[c] <= 9 ? 0 : prev[c] <= 21 ? 1 : 2];
      const uint32_t d = t.decode(in);
      if (d > 31) return false;
      prev[c] = (prev[c] + d) & 31;
    }
    e.r = static_cast<uint8_t>(prev[0]);
    e.g = static_cast<uint8_t>(grey ? prev[0] : prev[1]);
    e.b = static_cast<uint8_t>(grey ? prev[0] : prev[2]);
    // Checked after each entry, so a truncated section fails at the first entry past its end.
    if (in.overrun()) return false;
  }
  return true;
}

bool read_selectors(std::span<const uint8_t> bytes, uint32_t count, Codebooks& out) {
  // A raw entry takes 32 bits, a coded one four codes of at least one bit.
  if (count > uint64_t{bytes.size()} * 2) return false;
  Bit_reader in(bytes);
  // The writer always puts two zero bits here, followed by the raw flag.
  if (in.bits(2) != 0) return false;
  const bool raw = in.bits(1) != 0;
  out.selectors.resize(count);
  Huffman_table delta;
  if (!raw && !read_huffman_table(in, delta)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    for (int row = 0; row < 4; ++row) {
      uint32_t byte = 0;
      // The first entry is always sent as four raw bytes, even in coded mode, because it has no
      // predecessor.
      if (raw || i == 0) {
        byte = in.bits(8);
      } else {
        byte = delta.decode(in);
        if (byte > 255) return false;
        // Coded rows are the XOR against the same row of the previous entry.
        byte ^= (out.selectors[i - 1] >> (8 * row)) & 0xFF;
      }
      v |= byte << (8 * row);
    }
    out.selectors[i] = v;
    if (in.overrun()) return false;
  }
  return true;
}

bool read_tables(std::span<const uint8_t> bytes, Codebooks& out) {
  Bit_reader in(bytes);
  if (!read_huffman_table(in, out.endpoint_pred) || !read_huffman_table(in, out.endpoint_delta) ||
      !read_huffman_table(in, out.selector) || !read_huffman_table(in, out.selector_history_rle))
    return false;
  out.history_size = in.bits(13);
  // A history size of 0 is refused, because decode_slice would then index an empty history.
  if (in.overrun() || out.history_size == 0 || out.history_size > k_max_history) return false;
  // Every slice decodes from the prediction and selector tables, so these two must be non-empty.
  return !out.endpoint_pred.empty() && !out.selector.empty();
}

}  // namespace

bool read_codebooks(const Container& file, Codebooks& out) {
  // Reset first so a failed read keeps nothing from an earlier file; the && chain stops at the
  // first failing section.
  out = Codebooks{};
  return read_endpoints(file.endpoints, file.endpoint_count, out) &&
         read_selectors(file.selectors, file.selector_count, out) && read_tables(file.tables, out);
}

bool decode_slice(const Codebooks& books, std::span<const uint8_t> slice, uint32_t blocks_x, uint32_t blocks_y,
                  std::vector<Block>& out) {
  const uint32_t endpoint_count = static_cast<uint32_t>(books.endpoints.size());
  const uint32_t selector_count = static_cast<uint32_t>(books.selectors.size());
  // Selector alphabet: below selector_count is a codebook index, then a history position, then
  // this run symbol. Example: 100 entries and a history of 32 give 0–99, 100–131 and 132.
  const uint32_t rle_symbol = selector_count + books.history_size;
  // The product is taken in 64 bits so a large slice cannot wrap the block count.
  out.resize(uint64_t{blocks_x} * blocks_y);
  Bit_reader in(slice);
  Selector_history history(books.history_size);
  // Endpoint indices of the current and the previous row of blocks, and the prediction bits
  // that an even row's 2 x 2 groups leave for the odd row below.
  std::vector<uint16_t> row_endpoints[2] = {std::vector<uint16_t>(blocks_x), std::vector<uint16_t>(blocks_x)};
  // One saved nibble for each pair of columns, rounded up.
  std::vector<uint8_t> odd_row_preds((blocks_x + 1) / 2);
  // None of this is reset per row: a delta at x = 0 is taken from the last block of the row above.
  uint32_t pred_bits = 0, prev_pred_symbol = 0, pred_repeat = 0, prev_endpoint = 0, selector_run = 0;

  Block* block = out.data();
  for (uint32_t y = 0; y < blocks_y; ++y) {
    // The two buffers swap roles by row parity, so `above` holds the previous row without any
    // copying.
    std::vector<uint16_t>& here = row_endpoints[y & 1];
    const std::vector<uint16_t>& above = row_endpoints[(y & 1) ^ 1];
    for (uint32_t x = 0; x < blocks_x; ++x, ++block) {
      if ((x & 1) == 0) {
        // An even row reads the 8-bit symbol of a 2 × 2 group. The low nibble serves this row's
        // two blocks, and the high nibble is kept for the odd row below.
        if ((y & 1) == 0) {
          if (pred_repeat > 0) {
            --pred_repeat;
            pred_bits = prev_pred_symbol;
          } else {
            pred_bits = books.endpoint_pred.decode(in);
            if (pred_bits == k_pred_repeat_symbol) {
              // This group plus pred_repeat more reuse the symbol. Example: a varint of 2 gives
              // pred_repeat = 4, so 5 groups, matching the writer's run − 3.
              pred_repeat = read_varint(in, 5) + k_pred_min_repeat - 1;
              pred_bits = prev_pred_symbol;
            } else if (pred_bits > k_pred_repeat_symbol) {
              return false;
            } else {
              prev_pred_symbol = pred_bits;
            }
          }
          odd_row_preds[x >> 1] = static_cast<uint8_t>(pred_bits >> 4);
        } else {
          pred_bits = odd_row_preds[x >> 1];
        }
      }
      // Two bits per block, the left block of the pair first.
      const uint32_t pred = pred_bits & 3;
      pred_bits >>= 2;
      uint32_t endpoint = 0;
      if (pred == 0) {  // the left block's
        // A prediction that points outside the slice is refused.
        if (x == 0) return false;
        endpoint = prev_endpoint;
      } else if (pred == 1) {  // the block above's
        if (y == 0) return false;
        endpoint = above[x];
      } else if (pred == 2) {  // the block above-left's
        if (x == 0 || y == 0) return false;
        endpoint = above[x - 1];
      } else {  // a delta from the previous block's, wrapping around the codebook
        const uint32_t delta = books.endpoint_delta.decode(in);
        if (delta >= endpoint_count) return false;
        endpoint = prev_endpoint + delta;
        // Example: 100 endpoints, previous 90, delta 15 → 105 − 100 = 5, matching the writer's
        // modular difference.
        if (endpoint >= endpoint_count) endpoint -= endpoint_count;
      }
      // Saved for the row below's above and above-left lookups.
      here[x] = static_cast<uint16_t>(endpoint);
      prev_endpoint = endpoint;

      uint32_t symbol = 0;
      // Inside a run, each block takes history position 0 without reading any bits.
      if (selector_run > 0) {
        --selector_run;
        symbol = selector_count;
      } else {
        symbol = books.selector.decode(in);
        if (symbol == rle_symbol) {
          const uint32_t run = books.selector_history_rle.decode(in);
          if (run > k_history_rle_long) return false;
          // A code of 0 to 62 is the length itself and 63 means an 8-bit varint follows. The
          // result counts the blocks after this one. Example: code 2 gives 4 more, so 5 in all.
          selector_run = (run == k_history_rle_long ? read_varint(in, 8) : run) + k_history_rle_threshold - 1;
          symbol = selector_count;
        } else if (symbol > rle_symbol) {
          return false;
        }
      }
      uint32_t selector = 0;
      if (symbol >= selector_count) {
        const uint32_t i = symbol - selector_count;
        selector = history[i];
        // use and add change the history exactly as the writer's copy does, so later positions
        // agree.
        history.use(i);
      } else {
        selector = symbol;
        history.add(static_cast<uint16_t>(selector));
      }
      // This also catches an empty selector codebook, where even the history's initial zeros are
      // out of range.
      if (selector >= selector_count) return false;
      block->endpoint = static_cast<uint16_t>(endpoint);
      block->selector = static_cast<uint16_t>(selector);
    }
    // Overrun is checked once per row rather than per block.
    if (in.overrun()) return false;
  }
  return true;
}

}  // namespace quarn::i3s::ktx2
