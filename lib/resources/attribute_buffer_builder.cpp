/*
 * Writes attribute buffers in place. lay_out sizes the whole buffer for the expected count on the
 * first append. Each later append fills the next slot and raises the count at offset 0, so that
 * count tells how many slots hold values. Only string bytes grow the buffer past its laid-out
 * size.
 */
#include "resources/attribute_buffer_builder.h"

#include <cstring>
#include <limits>

namespace quarn::i3s {

namespace {

Value_type layout_type(Value_type t) {
  switch (t) {
    case Value_type::oid32: return Value_type::uint32;
    case Value_type::oid64: return Value_type::uint64;
    case Value_type::date:
    case Value_type::global_id:
    case Value_type::guid: return Value_type::string;
    default: return t;
  }
}

// Bytes per value of a fixed-size layout type; 0 for String.
int64_t value_size(Value_type t) {
  switch (t) {
    case Value_type::int8:
    case Value_type::uint8: return 1;
    case Value_type::int16:
    case Value_type::uint16: return 2;
    case Value_type::int32:
    case Value_type::uint32:
    case Value_type::float32: return 4;
    case Value_type::int64:
    case Value_type::uint64:
    case Value_type::float64: return 8;
    default: return 0;
  }
}

uint64_t null_value(Value_type t) {
  switch (t) {
    case Value_type::int8: return 0x80;
    case Value_type::uint8: return 0xFF;
    case Value_type::int16: return 0x8000;
    case Value_type::uint16: return 0xFFFF;
    case Value_type::int32: return 0x80000000u;
    case Value_type::uint32: return 0xFFFFFFFFu;
    case Value_type::int64: return 0x8000000000000000u;
    case Value_type::uint64: return 0xFFFFFFFFFFFFFFFFu;
    case Value_type::float32: return 0x7FC00000u;
    case Value_type::float64: return 0x7FF8000000000000u;
    default: return 0;
  }
}

}  // namespace

Attribute_buffer_builder::Attribute_buffer_builder(Value_type type, int64_t expected_count)
    : type_(type), expected_(expected_count < 0 ? 0 : expected_count) {}

uint32_t Attribute_buffer_builder::count() const {
  uint32_t n;
  std::memcpy(&n, bytes_.data(), 4);
  return n;
}

void Attribute_buffer_builder::set_u32(int64_t at, uint32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }

void Attribute_buffer_builder::lay_out(Value_type layout) {
  type_ = layout;
  const int64_t size = value_size(layout);
  if (size == 0) {
    // String layout: count, total and one length per expected value, so expected 3 gives (3 + 2) *
    // 4 = 20 bytes before any text.
    bytes_.assign(static_cast<size_t>((expected_ + 2) * 4), '\0');
  } else {
    // 8-byte types start their values at offset 8, others at 4: expected 3 of Int16 gives 4 + 6 =
    // 10 bytes, of Float64 8 + 24 = 32.
    bytes_.assign(static_cast<size_t>((size == 8 ? 8 : 4) + expected_ * size), '\0');
  }
}

void Attribute_buffer_builder::append_string(const char* bytes, int64_t length) {
  if (bytes_.empty()) lay_out(Value_type::string);
  const uint32_t n = count();
  // A fixed-size layout, a full buffer or a negative length ignores the string.
  if (type_ != Value_type::string || n >= expected_ || length < 0) return;
  uint32_t total;
  std::memcpy(&total, bytes_.data() + 4, 4);
  // The header holds 32-bit byte counts; a value that would overflow them is not appended.
  if (static_cast<uint64_t>(length) > std::numeric_limits<uint32_t>::max() - uint64_t{total}) return;
  set_u32(4, total + static_cast<uint32_t>(length));
  set_u32(0, n + 1);
  // The length goes in this value's slot of the length table; the bytes follow all earlier
  // strings.
  set_u32(8 + 4 * int64_t{n}, static_cast<uint32_t>(length));
  if (length != 0) bytes_.append(bytes, static_cast<size_t>(length));
}

void Attribute_buffer_builder::append_null() {
  // Types ordered after guid in Value_type get no null and are ignored.
  if (static_cast<uint32_t>(type_) > static_cast<uint32_t>(Value_type::guid)) return;
  if (bytes_.empty()) lay_out(layout_type(type_));
  if (type_ != layout_type(type_)) return;
  const uint32_t n = count();
  if (n >= expected_) return;
  const int64_t size = value_size(type_);
  if (size != 0) {
    const uint64_t null = null_value(type_);  // little-endian: the low `size` bytes are the value
    std::memcpy(bytes_.data() + (size == 8 ? 8 : 4) + int64_t{n} * size, &null, static_cast<size_t>(size));
  } else {
    // A string null is a zero length and no bytes, so the total stays.
    set_u32(8 + 4 * int64_t{n}, 0);
  }
  set_u32(0, n + 1);
}

}  // namespace quarn::i3s
