#pragma once
// The values of one attribute for one node, as a resource: binary buffers (a count and packed
// numbers), string buffers (a count, a byte total, byte counts and the bytes) and the LEPCC colour
// and intensity blobs of point clouds. Key-value strings can be reduced to the values of wanted
// keys.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader/attribute_buffer.h"
#include "reader/node_layer.h"
#include "reader/resource.h"
#include "utl/tracker.h"

namespace quarn::i3s {

class Attribute_resource_impl final : public Resource<Attribute_buffer>,
                                      public Attribute_buffer,
                                      public Attribute_buffer_filtered,
                                      public std::enable_shared_from_this<Attribute_resource_impl> {
 public:
  // `expected_count` is a point-cloud node's point count (-1 when unknown); `tolerant` posts size
  // problems as warnings instead of errors.
  Attribute_resource_impl(const Resource_uid& parent, std::shared_ptr<const Node_layer> layer,
                          const Attribute_description& definition, std::string path, int64_t expected_count,
                          bool tolerant);

  // Resource: the object itself, loaded or not.
  std::string get_path() const override { return path_; }
  std::shared_ptr<Attribute_buffer> load(const std::string& bytes) override { return load_buffer(bytes); }
  std::shared_ptr<Attribute_buffer> get() const override;
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override { return k_type_bin; }
  uint32_t get_accepted_encodings() const override { return accepted_encodings_; }
  uint64_t get_max_size() const override;

  // Attribute_buffer.
  const utl::Buffer_view<const char>& get_values() const override { return values_; }
  int32_t get_definition_index() const override { return definition_index_; }
  Value_type get_value_type() const override { return value_type_; }
  int32_t get_count() const override { return static_cast<int32_t>(count_); }
  std::string get_string(int32_t i) const override;
  double get_double(int32_t i) const override;
  std::shared_ptr<Attribute_buffer_filtered> get_filtered(const std::vector<std::string>& wanted_keys) const override;

  // Attribute_buffer_filtered: the values unfiltered.
  utl::Variant get_value(int32_t i) const override;

  // Reads `bytes` (replacing earlier values). Null after 7034 or 7038 (at Error, or Warning when
  // tolerant), 7044 or 7046 (Warning); a misaligned buffer of 8-byte values is realigned with
  // 7033 (Warning) and loads.
  std::shared_ptr<Attribute_buffer> load_buffer(const std::string& bytes);

 private:
  bool read_string_buffer(const std::string& bytes, utl::Basic_tracker* trk);
  bool read_binary_buffer(const std::string& bytes, utl::Basic_tracker* trk);
  bool read_lepcc(const std::string& bytes, utl::Basic_tracker* trk);
  std::shared_ptr<Attribute_buffer_filtered> filter_key_values(const std::vector<std::string>& wanted_keys) const;
  int32_t size_level() const { return tolerant_ ? utl::k_level_warning : utl::k_level_error; }

  int32_t definition_index_;
  Value_type value_type_;
  Key_value_encoding key_value_encoding_;
  uint32_t accepted_encodings_;
  int64_t expected_count_;
  int64_t count_ = 0;
  int64_t element_size_ = 0;
  int64_t values_offset_ = 0;
  std::string path_;
  utl::Buffer_view<const char> values_;
  // String buffers: count + 1 byte offsets into the values; string i is [start i, start i + 1).
  std::vector<uint64_t> string_starts_;
  Resource_uid uid_;
  bool tolerant_;
  std::shared_ptr<const Node_layer> layer_;
};

// Bytes per value of `type`; 0 for the string types and for values outside the enumeration.
int64_t value_type_size(Value_type type);

// Called with each pair of a key-value text; the answer is passed on by the last pair.
using Key_value_matcher = std::function<bool(std::string_view key, std::string_view value)>;

// Scans key-value text ("key:value" pairs separated by ';'; a backslash inside a value escapes the
// next character) and hands each pair, escapes still in, to `matcher`. False for empty or
// malformed text (a stray ':', ';' or '\', a broken UTF-8 sequence, no value at the end).
bool parse_key_value_string(std::string_view text, const Key_value_matcher& matcher);

// Keeps the value of the first of `wanted` keys a text holds (its first occurrence).
class Key_value_key_matcher {
 public:
  // Keeps a reference to `wanted`, which must outlive the matcher.
  explicit Key_value_key_matcher(const std::vector<std::string>& wanted) : wanted_(wanted), in_play_(wanted.size()) {}
  explicit Key_value_key_matcher(std::vector<std::string>&&) = delete;
  bool operator()(std::string_view key, std::string_view value);
  bool found() const { return found_; }
  std::string_view value() const { return value_; }

 private:
  const std::vector<std::string>& wanted_;
  size_t in_play_;
  bool found_ = false;
  std::string_view value_;
};

// 7034 (`got`, `expected` bytes) at `level`; false. Nothing without a tracker.
bool log_invalid_buffer_size(utl::Tracker_arg trk, int32_t level, std::string_view path, int64_t got,
                             int64_t expected);
// 7038 for string `index` of `length` bytes at `level`; false.
bool log_string_length_out_of_bound(utl::Tracker_arg trk, int32_t level, std::string_view path, int64_t index,
                                    int64_t length);

}  // namespace quarn::i3s
