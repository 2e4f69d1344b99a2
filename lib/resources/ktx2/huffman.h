#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "resources/ktx2/bit_reader.h"
#include "resources/ktx2/bit_writer.h"

namespace quarn::i3s::ktx2 {

inline constexpr unsigned k_max_code_length = 16;
inline constexpr uint32_t k_no_symbol = UINT32_MAX;

// A canonical Huffman code (the Deflate assignment of codes to lengths) with a lookup table for
// the short codes and a canonical walk for the long ones.
class Huffman_table {
 public:
  // Builds the code from one length per symbol (0: symbol unused). False for a length above 16
  // and for a code that is over-subscribed or incomplete, unless exactly one symbol is used (its
  // code then takes its length in bits, whatever they hold). No symbol used gives an empty table.
  bool build(std::span<const uint8_t> lengths);
  bool empty() const { return used_ == 0; }
  // The next symbol, or k_no_symbol from an empty table.
  uint32_t decode(Bit_reader& in) const {
    const uint32_t entry = fast_.empty() ? 0 : fast_[in.peek(k_fast_bits)];
    if (entry != 0) {
      in.skip(entry & 31);
      return entry >> 5;
    }
    return decode_slow(in);
  }

 private:
  static constexpr unsigned k_fast_bits = 10;
  uint32_t decode_slow(Bit_reader& in) const;

  std::vector<uint32_t> fast_;     // (symbol << 5) | length; 0: not a short code
  std::vector<uint16_t> sorted_;   // symbols by (length, symbol)
  uint32_t first_code_[k_max_code_length + 1] = {};
  uint32_t first_index_[k_max_code_length + 1] = {};
  uint32_t count_[k_max_code_length + 1] = {};
  uint32_t used_ = 0;
  uint32_t single_symbol_ = 0;
  unsigned single_length_ = 0;
};

// Reads one code as BasisLZ stores it: the used symbol count (14 bits), the code-length code's
// lengths (3 bits each, in their fixed order), then the run-length coded symbol lengths. False
// for a malformed table; the caller checks the reader for an overrun.
bool read_huffman_table(Bit_reader& in, Huffman_table& table);

// A canonical code for writing: a length per symbol (0: no code) and each code with its bits
// reversed, so that it goes out through Bit_writer lowest bit first, as the reader expects.
struct Huffman_code {
  std::vector<uint8_t> lengths;
  std::vector<uint16_t> codes;
  void put(Bit_writer& out, uint32_t symbol) const { out.bits(codes[symbol], lengths[symbol]); }
};

// A code for symbols occurring `counts` times, no code longer than `max_length`. Every symbol
// with a count gets a code, and at least two symbols do (unused ones are added when fewer are
// used, the first ones first): a code of a single symbol is read differently by different
// decoders, a complete code of two or more the same way by all. Needs at least two symbols.
Huffman_code make_huffman_code(std::span<const uint32_t> counts, unsigned max_length = k_max_code_length);

// The canonical codes of a list of lengths (each at most 16; 0: no code), as Huffman_table
// assigns them.
Huffman_code canonical_code(std::span<const uint8_t> lengths);

// Writes `code` as read_huffman_table reads it: the used symbol count, the code-length code and
// the run-length coded lengths.
void write_huffman_table(Bit_writer& out, const Huffman_code& code);

}  // namespace quarn::i3s::ktx2
