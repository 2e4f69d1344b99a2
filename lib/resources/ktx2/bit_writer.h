#pragma once
#include <cstdint>
#include <vector>

namespace quarn::i3s::ktx2 {

// Writes a BasisLZ bit stream: bits fill each byte from its least significant end, the order in
// which Bit_reader takes them back.
class Bit_writer {
 public:
  // The low `count` bits of `value` (count at most 32), lowest first.
  void bits(uint32_t value, unsigned count) {
    if (count == 0) return;
    buffer_ |= uint64_t{value & (count == 32 ? UINT32_MAX : (1u << count) - 1)} << held_;
    held_ += count;
    while (held_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(buffer_));
      buffer_ >>= 8;
      held_ -= 8;
    }
  }
  uint64_t bit_count() const { return uint64_t{bytes_.size()} * 8 + held_; }
  // The bytes written, the last one padded with zero bits; the writer is left empty.
  std::vector<uint8_t> take() {
    if (held_ > 0) bytes_.push_back(static_cast<uint8_t>(buffer_));
    std::vector<uint8_t> out;
    out.swap(bytes_);
    buffer_ = 0;
    held_ = 0;
    return out;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t buffer_ = 0;
  unsigned held_ = 0;
};

}  // namespace quarn::i3s::ktx2
