/*
 * Builds, writes and reads the canonical Huffman codes of BasisLZ. For writing, make_huffman_code
 * turns symbol counts into length-limited code lengths and canonical_code assigns the codes.
 * write_huffman_table then sends the lengths run-length coded, under a second, small code over the
 * 21 length symbols. For reading, read_huffman_table decodes the same layout, and
 * Huffman_table::build checks the lengths and fills a 10-bit lookup table for short codes, walking
 * the canonical order for longer ones. Both sides must assign codes to lengths the same way:
 * shorter lengths first, and by symbol within a length.
 */
#include "resources/ktx2/huffman.h"

#include <algorithm>

namespace quarn::i3s::ktx2 {

namespace {

// The order in which the code-length code's own lengths are stored.
constexpr uint8_t k_code_length_order[21] = {17, 18, 19, 20, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15, 16};
// The largest count the 14-bit symbol-count field can hold.
constexpr uint32_t k_max_symbols = (1u << 14) - 1;

uint32_t reverse_bits(uint32_t code, unsigned length) {
  uint32_t r = 0;
  // Code 0b110 of length 3 becomes 0b011.
  for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// Huffman code lengths of `weights` (all positive, at least two) in the order given.
std::vector<uint8_t> huffman_depths(const std::vector<uint64_t>& weights) {
  const size_t n = weights.size();
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  // stable_sort keeps equal weights in symbol order, so the same counts always give the same
  // lengths.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return weights[a] < weights[b]; });
  // Leaves in ascending weight, then internal nodes, which are made in ascending weight too:
  // the two lightest nodes are always at the front of one of the two queues.
  std::vector<uint64_t> weight(2 * n - 1);
  std::vector<uint32_t> parent(2 * n - 1, 0);
  for (size_t i = 0; i < n; ++i) weight[i] = weights[order[i]];
  size_t leaf = 0, inner = n, made = n;
  auto lightest = [&]() {
    // On equal weights a leaf is taken before an internal node.
    if (leaf < n && (inner == made || weight[leaf] <= weight[inner])) return leaf++;
    return inner++;
  };
  for (; made < 2 * n - 1; ++made) {
    const size_t a = lightest(), b = lightest();
    weight[made] = weight[a] + weight[b];
    // A parent is always made after its two children, so its index is higher than theirs; node 2n
    // - 2, made last, is the root.
    parent[a] = parent[b] = static_cast<uint32_t>(made);
  }
  std::vector<uint32_t> depth(2 * n - 1, 0);
  // Walking from the root downwards, each parent's depth is set before its children read it.
  // Weights {5, 1, 1} merge the two 1s first and give lengths {1, 2, 2}.
  for (size_t i = 2 * n - 1; i-- > 0;)
    if (i != 2 * n - 2) depth[i] = depth[parent[i]] + 1;
  std::vector<uint8_t> lengths(n);
  // Depths above 255 cannot be stored in a byte; the caller's max_length test then sees the capped
  // value.
  for (size_t i = 0; i < n; ++i) lengths[order[i]] = static_cast<uint8_t>(std::min<uint32_t>(depth[i], 255));
  return lengths;
}

// The run-length coded form of a list of code lengths: symbols 0..20 with their extra bits.
struct Length_symbol {
  uint8_t symbol;
  uint8_t extra_bits;
  uint8_t extra;
};

std::vector<Length_symbol> run_length_code(std::span<const uint8_t> lengths) {
  std::vector<Length_symbol> out;
  for (size_t i = 0; i < lengths.size();) {  // every pass takes at least one length
    const uint8_t len = lengths[i];
    size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == len) ++run;
    i += run;
    // Zero runs: symbol 18 covers 11..138 zeros in 7 extra bits, and 17 covers 3..10 in 3. So 150
    // zeros go out as 18 for 138, then 18 for 12, and a leftover of 1 or 2 zeros as literal zeros.
    if (len == 0) {
      for (; run >= 11; run -= std::min<size_t>(run, 138))
        out.push_back({18, 7, static_cast<uint8_t>(std::min<size_t>(run, 138) - 11)});
      if (run >= 3) out.push_back({17, 3, static_cast<uint8_t>(run - 3)}), run = 0;
      for (; run > 0; --run) out.push_back({0, 0, 0});
      continue;
    }
    out.push_back({len, 0, 0});  // a repeat needs the length it repeats sent first
    --run;
    // Symbol 20 repeats the previous length 7..134 times in 7 extra bits, and 19 repeats it 3..6
    // times in 2. Ten 5s become a literal 5, then 20 with extra 2 for the other nine.
    for (; run >= 7; run -= std::min<size_t>(run, 134))
      out.push_back({20, 7, static_cast<uint8_t>(std::min<size_t>(run, 134) - 7)});
    if (run >= 3) out.push_back({19, 2, static_cast<uint8_t>(run - 3)}), run = 0;
    for (; run > 0; --run) out.push_back({len, 0, 0});
  }
  return out;
}

}  // namespace

Huffman_code make_huffman_code(std::span<const uint32_t> counts, unsigned max_length) {
  Huffman_code code;
  const size_t n = counts.size();
  code.lengths.assign(n, 0);
  code.codes.assign(n, 0);
  std::vector<uint32_t> used;
  for (uint32_t s = 0; s < n; ++s)
    if (counts[s] != 0) used.push_back(s);
  // Zero-count symbols are added, lowest first, only until there are two; upper_bound keeps `used`
  // ascending, so lengths[i] below still belongs to used[i].
  for (uint32_t s = 0; used.size() < 2 && s < n; ++s)
    if (counts[s] == 0) used.insert(std::upper_bound(used.begin(), used.end(), s), s);
  if (used.size() < 2) {  // a single symbol in all: the caller's tables never have one
    // With n == 1 the lone symbol gets length 1 and code 0.
    if (n == 1) code.lengths[0] = 1;
    return code;
  }
  // Halving the weights flattens the tree until it fits the length limit.
  std::vector<uint8_t> lengths;
  for (unsigned shift = 0;; ++shift) {
    std::vector<uint64_t> weights(used.size());
    // Added zero-count symbols, and any count halved to nothing, still weigh 1. Once every weight
    // is 1, the depths are at most ceil(log2) of the symbol count.
    for (size_t i = 0; i < used.size(); ++i) weights[i] = std::max<uint64_t>(1, uint64_t{counts[used[i]]} >> shift);
    lengths = huffman_depths(weights);
    if (*std::max_element(lengths.begin(), lengths.end()) <= max_length) break;
  }
  for (size_t i = 0; i < used.size(); ++i) code.lengths[used[i]] = lengths[i];
  // The codes are assigned from the lengths in the canonical order the reader rebuilds.
  return canonical_code(code.lengths);
}

Huffman_code canonical_code(std::span<const uint8_t> lengths) {
  Huffman_code code;
  code.lengths.assign(lengths.begin(), lengths.end());
  code.codes.assign(lengths.size(), 0);
  uint32_t count[k_max_code_length + 1] = {}, next[k_max_code_length + 1] = {};
  for (uint8_t l : lengths) ++count[std::min<unsigned>(l, k_max_code_length)];
  // Unused symbols (length 0) must not advance the codes.
  count[0] = 0;
  // Lengths {2, 1, 3, 3} give next[1] = 0, next[2] = 2, next[3] = 6. Symbol 1 gets 0, symbol 0
  // gets 10, and symbols 2 and 3 get 110 and 111, each then stored bit-reversed.
  for (unsigned len = 1, c = 0; len <= k_max_code_length; ++len) {
    c = (c + count[len - 1]) << 1;
    next[len] = c;
  }
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s] != 0 && lengths[s] <= k_max_code_length)
      code.codes[s] = static_cast<uint16_t>(reverse_bits(next[lengths[s]]++, lengths[s]));
  return code;
}

void write_huffman_table(Bit_writer& out, const Huffman_code& code) {
  size_t total = code.lengths.size();
  while (total > 0 && code.lengths[total - 1] == 0) --total;
  const std::vector<Length_symbol> symbols = run_length_code(std::span(code.lengths).first(total));
  uint32_t counts[21] = {};
  for (const Length_symbol& s : symbols) ++counts[s.symbol];
  // 7 is the largest length the 3-bit fields below can carry.
  const Huffman_code length_code = make_huffman_code(counts, 7);
  uint32_t stored = 1;
  for (uint32_t i = 0; i < 21; ++i)
    if (length_code.lengths[k_code_length_order[i]] != 0) stored = i + 1;
  out.bits(static_cast<uint32_t>(total), 14);
  out.bits(stored, 5);
  for (uint32_t i = 0; i < stored; ++i) out.bits(length_code.lengths[k_code_length_order[i]], 3);
  for (const Length_symbol& s : symbols) {
    length_code.put(out, s.symbol);
    out.bits(s.extra, s.extra_bits);
  }
}

bool Huffman_table::build(std::span<const uint8_t> lengths) {
  *this = Huffman_table{};
  if (lengths.size() > k_max_symbols + 1) return false;
  for (uint32_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] > k_max_code_length) return false;
    if (lengths[s] == 0) continue;
    ++count_[lengths[s]];
    ++used_;
    // When used_ ends at 1, these hold the one used symbol.
    single_symbol_ = s;
    single_length_ = lengths[s];
  }
  if (used_ == 0) return true;
  if (used_ == 1) return true;  // decoded without looking at the bits
  // Kraft sum in units of 2^-16: a complete code fills exactly 2^16.
  uint64_t kraft = 0;
  // Lengths {1, 2, 2} give 2^15 + 2^14 + 2^14 = 2^16, a complete code.
  for (unsigned len = 1; len <= k_max_code_length; ++len) kraft += uint64_t{count_[len]} << (k_max_code_length - len);
  if (kraft != (uint64_t{1} << k_max_code_length)) return false;

  uint32_t code = 0, index = 0;
  for (unsigned len = 1; len <= k_max_code_length; ++len) {
    // Same assignment as canonical_code: first_code_[len] is the code of the first len-bit symbol,
    // and first_index_[len] is its place in sorted_.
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
      // Every 10-bit index whose low len bits equal the reversed code maps to the symbol, so a
      // 10-bit peek finds it whatever bits follow. An entry is never 0, since len is at least 1
      // and fits the low 5 bits.
      for (uint32_t fill = reversed; fill < fast_.size(); fill += 1u << len) fast_[fill] = (symbol << 5) | len;
    }
  }
  return true;
}

uint32_t Huffman_table::decode_slow(Bit_reader& in) const {
  if (used_ == 0) return k_no_symbol;
  if (used_ == 1) {
    // A lone symbol's code consumes its length in bits, whatever their values.
    in.bits(single_length_);
    return single_symbol_;
  }
  const uint32_t window = in.peek(k_max_code_length);
  uint32_t code = 0;
  for (unsigned len = 1; len <= k_max_code_length; ++len) {
    // The reader's lowest bit is the code's first, most significant bit, so each next bit is
    // shifted in at the bottom.
    code = (code << 1) | ((window >> (len - 1)) & 1);
    // Unsigned wrap-around also makes a code below first_code_[len] fail, so the test holds only
    // for first_code_[len] <= code < first_code_[len] + count_[len].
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
  // The 5-bit field can hold 0..31, but only 1..21 entries exist in the fixed order.
  if (stored < 1 || stored > 21) return false;
  uint8_t code_lengths[21] = {};
  for (uint32_t i = 0; i < stored; ++i) code_lengths[k_code_length_order[i]] = static_cast<uint8_t>(in.bits(3));
  Huffman_table length_code;
  // An empty length code could decode nothing, so it is rejected.
  if (!length_code.build(code_lengths) || length_code.empty()) return false;

  std::vector<uint8_t> lengths(total, 0);
  uint32_t at = 0;
  while (at < total) {  // every pass fills at least one length or fails
    const uint32_t symbol = length_code.decode(in);
    // Symbols 0..16 are literal lengths.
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
      // A repeat needs a previous nonzero length, which the writer always sends first.
      if (at == 0 || lengths[at - 1] == 0) return false;
      value = lengths[at - 1];
      run = symbol == 19 ? in.bits(2) + 3 : in.bits(7) + 7;
    } else {
      return false;
    }
    // A run reaching past `total`, or a read beyond the input, fails the table.
    if (run > total - at || in.overrun()) return false;
    std::fill_n(lengths.begin() + at, run, value);
    at += run;
  }
  // build then rejects a set of lengths that is incomplete or over-subscribed.
  return !in.overrun() && table.build(lengths);
}

}  // namespace quarn::i3s::ktx2
