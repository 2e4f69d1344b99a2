#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "utl/variant.h"

namespace quarn::utl {

// Kinds of archive errors. Single bits, so that one error-filter mask can accept several.
inline constexpr uint32_t k_archive_member_not_found = 1;      // message: the key
inline constexpr uint32_t k_archive_no_object = 2;             // message: the key
inline constexpr uint32_t k_archive_anonymous_field = 4;       // message: "<any>"
inline constexpr uint32_t k_archive_unknown_enum = 8;          // message: the text read
inline constexpr uint32_t k_archive_unexpected_array = 16;     // message: "kArrayType"
inline constexpr uint32_t k_archive_unexpected_object = 32;    // message: "kObjectType"
inline constexpr uint32_t k_archive_array_expected = 64;       // message: "_open_sequence"
inline constexpr uint32_t k_archive_array_too_long = 128;      // message: the allowed size
inline constexpr uint32_t k_archive_object_expected = 256;     // message: the type name
inline constexpr uint32_t k_archive_not_convertible = 512;     // message: the whole text

// One archive error as handed to the archive's user.
struct Archive_error {
  uint32_t kind = 0;
  std::string path;  // member keys from the root, joined with "."
  std::string text;  // the readable text, see archive_error_text
  bool operator==(const Archive_error&) const = default;
};

// The readable text of an error of `kind` at `path` with `message`; empty for an unknown kind.
std::string archive_error_text(uint32_t kind, std::string_view path, std::string_view message);

// Input side of the serialization framework. Errors never throw: they are listed when the
// innermost error filter accepts their kind, otherwise the first one fails the archive for good.
// The archive's own operations do not test for failure; every helper built on them must
// (`has_failed`) and do nothing on a failed archive.
class Archive_in {
 public:
  virtual ~Archive_in() = default;

  bool is_output() const { return false; }
  // Enters the current value as an object; `type_name` is the message of a kind-256 error.
  virtual void begin_object(std::string_view type_name) { (void)type_name; }
  virtual void end_object(std::string_view type_name) { (void)type_name; }
  // The I3S version the reader was made with, major * 256 + minor; 0 when unset.
  virtual uint32_t get_version() const = 0;

  // Error filters: errors whose kind bit is in the innermost mask are listed instead of failing
  // the archive. Pushes and pops come in pairs.
  void push_error_filter(uint32_t mask);
  // Pops the innermost filter. True when an error was listed since the matching push; `kinds`
  // (may be null) receives the OR of their kinds, 0 when none. Listed errors stay listed.
  bool pop_error_filter(uint32_t* kinds = nullptr);
  // Replaces `out` by the listed errors with their texts and empties the list.
  void take_errors(std::vector<Archive_error>& out);

  // Required member `key` (nullptr: the first member of an anonymous object). True when present
  // and not null; otherwise an error was recorded and end_field must not be called.
  virtual bool begin_field(const char* key) = 0;
  // Optional member: false, without an error, when absent or null.
  virtual bool begin_optional_field(const char* key) = 0;
  virtual bool end_field(const char* key) = 0;
  // Element count of the current array (0 when empty or on error); the first element becomes
  // current. next_element moves on and answers how many elements remain from the new current one.
  virtual uint64_t open_sequence() = 0;
  virtual uint64_t next_element() = 0;
  // Converts the current value into the Variant's kind, storing through a by-reference Variant.
  virtual void read_value(Variant& value) = 0;
  // The current value as bytes (base64 text in JSON).
  virtual void read_binary(std::vector<std::byte>& out) = 0;
  // The current value as compact JSON text.
  virtual void read_json(std::string& out) = 0;
  // Member keys from the root to the current member, joined with ".".
  virtual std::string get_path() const { return {}; }
  // The type code stored with the current object, -1 when none.
  virtual int32_t get_rtti_code() = 0;

  // Records an error at the current path (see the class comment). A null text counts as "".
  void add_error(uint32_t kind, std::string_view message);
  void add_error(uint32_t kind, const char* message) { add_error(kind, std::string_view(message ? message : "")); }

  bool has_failed() const { return failure_kind_ != 0 || !parse_error_.empty(); }
  uint32_t failure_kind() const { return failure_kind_; }
  const std::string& failure_path() const { return failure_path_; }
  // The failure's readable text; the parse error when the text did not parse.
  std::string get_error_text() const;
  // Number of listed (tolerated) errors not yet taken.
  size_t error_count() const { return errors_.size(); }

  // Typed reads of the current value; nothing on a failed archive. They chain.
  Archive_in& read_string(std::string& out);
  Archive_in& read_int64(int64_t& out);
  Archive_in& read_uint64(uint64_t& out);
  Archive_in& read_double(double& out);
  // Any Variant value type; nothing on a failed archive.
  template <Variant_value T>
  Archive_in& read(T& out) {
    if (has_failed()) return *this;
    Variant v = Variant::ref(out);
    read_value(v);
    return *this;
  }

 protected:
  Archive_in() = default;
  Archive_in(const Archive_in&) = delete;
  Archive_in& operator=(const Archive_in&) = delete;
  // A document that did not parse fails the archive with this text.
  void set_parse_error(std::string text) { parse_error_ = std::move(text); }
  // Forgets the failure and the listed errors of earlier visits; a parse error stays.
  void clear_visit_errors();

 private:
  struct Filter {
    uint32_t mask = 0;
    uint32_t error_count_at_push = 0;
  };
  struct Listed_error {
    uint32_t kind;
    std::string path;
    std::string message;
  };
  std::vector<Filter> filters_{Filter{}};
  std::vector<Listed_error> errors_;
  uint32_t failure_kind_ = 0;
  std::string failure_path_;
  std::string failure_message_;
  std::string parse_error_;
};

// Output flags: members equal to their defaults are written too.
inline constexpr uint32_t k_archive_write_defaults = 1;

// Output side of the serialization framework.
class Archive_out {
 public:
  virtual ~Archive_out() = default;

  bool is_output() const { return true; }
  virtual void begin_object(std::string_view type_name) { (void)type_name; }
  virtual void end_object(std::string_view type_name) { (void)type_name; }
  // The I3S version the writer targets, major * 256 + minor; 0 when unset.
  virtual uint32_t get_version() const = 0;
  // Opens member `key`; false (and nothing written) when no object is open.
  virtual bool begin_field(const char* key) = 0;
  virtual bool end_field(const char* key) = 0;
  virtual void begin_array(uint64_t count) = 0;
  // Between two array elements.
  virtual void write_separator() = 0;
  virtual void end_array(uint64_t count) { (void)count; }
  virtual void write_value(const Variant& value) = 0;
  virtual void write_binary(std::span<const std::byte> bytes) = 0;
  // Ready-made JSON as the value; an empty text stands for null.
  virtual void write_json(std::string_view json) = 0;
  // A type code that the next begin_object writes with the object; -1 = none.
  virtual void set_rtti_code(int32_t code) = 0;

  uint32_t flags() const { return flags_; }
  void set_flags(uint32_t flags) { flags_ = flags; }
  // True when members equal to their defaults are written anyway.
  bool writes_defaults() const { return (flags_ & k_archive_write_defaults) != 0; }

  Archive_out& write_bool(bool value);
  Archive_out& write_int32(int32_t value);
  Archive_out& write_string(std::string_view value);
  // Any Variant value type, as an owned Variant.
  template <Variant_value T>
  Archive_out& write(const T& value) {
    write_value(Variant(value));
    return *this;
  }

 protected:
  explicit Archive_out(uint32_t flags = 0) : flags_(flags) {}
  Archive_out(const Archive_out&) = delete;
  Archive_out& operator=(const Archive_out&) = delete;

 private:
  uint32_t flags_ = 0;
};

}  // namespace quarn::utl
