#pragma once
// One attribute's values for one node, as the visitors and the layer writer see them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/enums.h"
#include "resources/buffer.h"
#include "utl/variant.h"

namespace quarn::i3s {

// A view of an attribute's values, possibly reduced to the values of wanted keys.
class Attribute_buffer_filtered {
 public:
  virtual ~Attribute_buffer_filtered() = default;
  virtual Value_type get_value_type() const = 0;
  // Value i: a number keeps its width and sign, a text is a UTF-8 string; null for a numeric value
  // outside the buffer, "" for a text index out of range.
  virtual utl::Variant get_value(int32_t i) const = 0;
};

class Attribute_buffer {
 public:
  virtual ~Attribute_buffer() = default;
  // The stored bytes, the count header included for binary buffers.
  virtual const utl::Buffer_view<const char>& get_values() const = 0;
  virtual int32_t get_definition_index() const = 0;
  virtual Value_type get_value_type() const = 0;
  virtual int32_t get_count() const = 0;
  // The bytes of string i as stored (a terminating zero included); "" out of range.
  virtual std::string get_string(int32_t i) const = 0;
  // Value i as a double; 0.0 out of range or for a type that is not a number.
  virtual double get_double(int32_t i) const = 0;
  // The values of the first of `wanted_keys` each key-value string holds; the values themselves
  // when the attribute has no key-value encoding. Null when a string is not key-value text.
  virtual std::shared_ptr<Attribute_buffer_filtered> get_filtered(const std::vector<std::string>& wanted_keys) const = 0;
};

}  // namespace quarn::i3s
