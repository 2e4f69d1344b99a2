#pragma once
#include <cstdint>
#include <span>

namespace quarn::i3s::ktx2 {

// Reads a BasisLZ bit stream: bits are taken from each byte's least significant end first.
// Past the end it yields zero bits and remembers that it went there, so a decoder can refuse a
// section whose codes ran beyond its bytes instead of decoding made-up data.
class Bit_reader {
 public:
  explicit Bit_reader(std::span<const uint8_t> bytes)
      : at_(bytes.data()), end_(bytes.data() + bytes.size()), bit_size_(uint64_t{bytes.size()} * 8) {}

  // The next `count` (at most 32) bits without consuming them; the first bit is bit 0.
  uint32_t peek(unsigned count) {
    if (held_ < count) refill();
    return static_cast<uint32_t>(buffer_ & ((uint64_t{1} << count) - 1));
  }
  void skip(unsigned count) {  // count bits that peek() returned or fewer
    buffer_ >>= count;
    held_ -= count;
    consumed_ += count;
  }
  uint32_t bits(unsigned count) {
    const uint32_t v = peek(count);
    skip(count);
    return v;
  }
  // True when more bits were consumed than the bytes hold.
  bool overrun() const { return consumed_ > bit_size_; }

 private:
  void refill() {
    while (held_ <= 56) {
      const uint64_t byte = at_ < end_ ? *at_++ : 0;
      buffer_ |= byte << held_;
      held_ += 8;
    }
  }

  const uint8_t* at_;
  const uint8_t* end_;
  uint64_t bit_size_;
  uint64_t buffer_ = 0;
  unsigned held_ = 0;
  uint64_t consumed_ = 0;
};

}  // namespace quarn::i3s::ktx2
