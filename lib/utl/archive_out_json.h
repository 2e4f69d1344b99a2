#pragma once
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "utl/archive.h"

namespace quarn::utl {

// Writes `text` as the inside of a JSON string: \b \t \n \r \" \\ as two-character escapes,
// other control characters as \u00XX, every other byte (UTF-8 included) as it is.
void json_escape(std::ostream& out, std::string_view text);
std::string json_escape(std::string_view text);

// Output archive writing JSON text in the system's one layout: no indentation, "{" and a newline
// open an object, a newline, "}" and a newline close it, members are separated by "," and a
// newline and written as "key" : value, arrays stay on one line with ", " between elements.
// Non-finite numbers and null Variants are written as null, so the output is always JSON.
class Archive_out_json final : public Archive_out {
 public:
  // `out` is owned by the caller and must outlive the writer.
  explicit Archive_out_json(std::ostream& out, uint32_t flags = 0, uint32_t version = 0);

  void begin_object(std::string_view type_name) override;
  void end_object(std::string_view type_name) override;
  uint32_t get_version() const override { return version_; }
  bool begin_field(const char* key) override;
  bool end_field(const char* key) override;
  void begin_array(uint64_t count) override;
  void write_separator() override;
  void end_array(uint64_t count) override;
  void write_value(const Variant& value) override;
  void write_binary(std::span<const std::byte> bytes) override;
  void write_json(std::string_view json) override;
  void set_rtti_code(int32_t code) override { rtti_code_ = code; }

 private:
  std::ostream& out_;
  uint32_t version_;
  std::vector<int32_t> member_counts_;
  int32_t rtti_code_ = -1;
};

}  // namespace quarn::utl
