#pragma once
#include <cstdint>
#include <string>

#include "model/enums.h"

namespace quarn::i3s {

// Builds one attribute buffer value by value, in the layout the attribute resource reads:
// a uint32 value count (8-byte types: then 4 zero bytes) and the fixed-size values; strings as the
// count, the total byte count, one uint32 byte count per value and then the bytes. The layout is
// made on the first append; Oid32 lays out as UInt32, Oid64 as UInt64, Date, GlobalID and GUID as
// String. Appends past the expected count, or of a kind the layout does not hold, change nothing.
class Attribute_buffer_builder {
 public:
  Attribute_buffer_builder(Value_type type, int64_t expected_count);

  // Appends one string value (the writer includes its terminating zero in `length`). On an empty
  // builder of any type this lays the buffer out as String.
  void append_string(const char* bytes, int64_t length);
  // Appends the null value of the type: the lowest signed value, the highest unsigned value, a
  // quiet NaN, or a string of 0 bytes.
  void append_null();

  Value_type value_type() const { return type_; }
  const std::string& bytes() const { return bytes_; }
  std::string take_bytes() { return std::move(bytes_); }

 private:
  void lay_out(Value_type layout);
  uint32_t count() const;
  void set_u32(int64_t at, uint32_t v);

  Value_type type_;
  int64_t expected_;
  std::string bytes_;
};

}  // namespace quarn::i3s
