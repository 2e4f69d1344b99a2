#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utl/archive.h"

namespace quarn::utl {

// Deepest nesting of arrays and objects a document may have; deeper documents do not parse, so
// that no walk over a parsed document can exhaust the stack.
inline constexpr uint32_t k_json_max_depth = 1000;
// The largest document text read. A parsed tree takes up to eight times its text, and a small
// gzip body can inflate to gigabytes of repetitive JSON; no layer document comes near this.
inline constexpr uint64_t k_json_max_size = uint64_t{128} << 20;

// Input archive over one JSON document parsed at construction. A text that does not parse leaves
// the archive failed with the parse-error text ("<reason> at position <byte offset>.").
class Archive_in_json_dom final : public Archive_in {
 public:
  // `version` is major * 256 + minor, 0 when unset. The text is not needed after construction.
  Archive_in_json_dom(std::string_view json, uint32_t version);
  ~Archive_in_json_dom() override;

  void begin_object(std::string_view type_name) override;
  void end_object(std::string_view type_name) override;
  uint32_t get_version() const override { return version_; }
  bool begin_field(const char* key) override;
  bool begin_optional_field(const char* key) override;
  bool end_field(const char* key) override;
  uint64_t open_sequence() override;
  uint64_t next_element() override;
  void read_value(Variant& value) override;
  void read_binary(std::vector<std::byte>& out) override;
  void read_json(std::string& out) override;
  std::string get_path() const override;
  int32_t get_rtti_code() override;

  // Makes the document's root current again and empties the value and path stacks.
  void rewind();
  // rewind, and the failure and listed errors of earlier visits forgotten: the same parsed
  // document read again in another form. A text that did not parse stays failed.
  void restart();
  // The version later visits read with, once a first look at the document has found it.
  void set_version(uint32_t version) { version_ = version; }

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
  uint32_t version_;
};

// One JSON document with its archive and the tolerated errors of the last visit.
struct Json_reader {
  Json_reader(std::string_view json, uint32_t version) : archive(json, version) {}

  // Back to the document's root for another visit; clears `used`.
  void rewind() {
    archive.rewind();
    used = false;
  }
  // Back to the root with the errors of earlier visits forgotten (Archive_in_json_dom::restart).
  void restart() {
    archive.restart();
    errors.clear();
    used = false;
  }

  std::vector<Archive_error> errors;
  Archive_in_json_dom archive;
  bool used = false;
};

namespace detail {
// The number of document texts this process has parsed (or tried to). Tests read it to check
// that an input document is parsed once, where it enters.
uint64_t json_documents_parsed();
}  // namespace detail

}  // namespace quarn::utl
