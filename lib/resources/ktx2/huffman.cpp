#include "resources/ktx2/huffman.h"

#include <algorithm>

namespace quarn::i3s::ktx2 {

namespace {

// The order in which the code-length code's own lengths are stored.
constexpr uint8_t k_code_length_order[21] = {17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16};
constexpr uint32_t k_max_symbols = (1u << 14) - 1;

uint32_t reverse_bits(uint32_t code, unsigned length) {
  uint32_t r = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

}  // namespace

bool Huffman_table::build(std::span<const uint8_t> lengths) {
  *this = Huffman_table{};
  if (lengths.size() > k_max_symbols + 1) return false;
  for (uint32_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] > k_max_code_length) return false;
    if (lengths[s] == 0) continue;
    ++count_[lengths[s]];
    ++used_;
    single_symbol_ = s;
    single_length_ = lengths[s];
  }
  if (used_ == 0) return true;
  if (used_ == 1) return true;  // decoded without looking at the bits
  // Kraft sum in units of 2^-16: a complete code fills exactly 2^16.
  uint64_t kraft = 0;
  for (unsigned len = 1; len <= k_max_code_length; ++len) kraft += uint64_t{count_[len]} << (k_max_code_length - len);
  if (kraft != (uint64_t{1} << k_max_code_length)) return false;

  uint32_t code = 0, index = 0;
  for (unsigned len = 1; len <= k_max_code_length; ++len) {
    code = (code + (len > 1 ? count_[len - 1] : 0)) << (len > 1 ? 1 : 0);
    first_code_[len] = code;
    first_index_[len] = index;
    index += count_[len];
  }
  sorted_.resize(used_);
  uint32_t next[k_max_code_length + 1];
  std::copy(std::begin(first_index_), std::end(first_index_), next);
  for (uint32_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0) sorted_[next[lengths[s]]++] = static_cast<uint16_t>(s);

  fast_.assign(size_t{1} << k_fast_bits, 0);
  for (unsigned len = 1; len <= k_fast_bits; ++len) {
    for (uint32_t i = 0; i < count_[len]; ++i) {
      const uint32_t symbol = sorted_[first_index_[len] + i];
      // Codes are sent from their most significant bit, the reader delivers the first bit lowest.
      const uint32_t reversed = reverse_bits(first_code_[len] + i, len);
      for (uint32_t fill = reversed; fill < fast_.size(); fill += 1u << len) fast_[fill] = (symbol << 5) | len;
    }
  }
  return true;
}

uint32_t Huffman_table::decode_slow(Bit_reader& in) const {
  if (used_ == 0) return k_no_symbol;
  if (used_ == 1) {
    in.bits(single_length_);
    return single_symbol_;
  }
  const uint32_t window = in.peek(k_max_code_length);
  uint32_t code = 0;
  for (unsigned len = 1; len <= k_max_code_length; ++len) {
    code = (code << 1) | ((window >> (len - 1)) & 1);
    if (code - first_code_[len] < count_[len]) {
      in.skip(len);
      return sorted_[first_index_[len] + code - first_code_[len]];
    }
  }
  return k_no_symbol;  // unreachable for a complete code
}

bool read_huffman_table(Bit_reader& in, Huffman_table& table) {
  const uint32_t total = in.bits(14);
  const uint32_t stored = in.bits(5);
  if (stored < 1 || stored > 21) return false;
  uint8_t code_lengths[21] = {};
  for (uint32_t i = 0; i < stored; ++i) code_lengths[k_code_length_order[i]] = static_cast<uint8_t>(in.bits(3));
  Huffman_table length_code;
  if (!length_code.build(code_lengths) || length_code.empty()) return false;

  std::vector<uint8_t> lengths(total, 0);
  uint32_t at = 0;
  while (at < total) {  // every pass fills at least one length or fails
    const uint32_t symbol = length_code.decode(in);
    if (symbol <= k_max_code_length) {
      lengths[at++] = static_cast<uint8_t>(symbol);
      continue;
    }
    uint32_t run = 0;
    uint8_t value = 0;
    if (symbol == 17) {
      run = in.bits(3) + 3;
    } else if (symbol == 18) {
      run = in.bits(7) + 11;
    } else if (symbol == 19 || symbol == 20) {
      if (at == 0 || lengths[at - 1] == 0) return false;
      value = lengths[at - 1];
      run = symbol == 19 ? in.bits(2) + 3 : in.bits(7) + 7;
    } else {
      return false;
    }
    if (run > total - at || in.overrun()) return false;
    std::fill_n(lengths.begin() + at, run, value);
    at += run;
  }
  return !in.overrun() && table.build(lengths);
}

}  // namespace quarn::i3s::ktx2
