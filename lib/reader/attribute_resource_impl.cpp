/*
 * Loads one node's attribute values from fetched bytes and serves them by index. load_buffer
 * clears the previous state, then picks one reader: the LEPCC decoder when the accepted encoding
 * is a LEPCC one, the string-buffer reader for the string types, and the binary reader otherwise.
 * Each reader that succeeds sets count_, element_size_, values_offset_, values_ and, for strings,
 * string_starts_, and the accessors index only through these. get_filtered either wraps the object
 * unchanged or parses every key-value string and copies the chosen values into one block with
 * boundaries.
 */
#include "reader/attribute_resource_impl.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "reader/detail/decimal.h"
#include "reader/resource_fetch.h"
#include "resources/lepcc.h"
#include "utl/bytes.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

using utl::fits;
using utl::load_le;

// These types go through the string-buffer reader, and get_value answers them through get_string.
bool is_string_type(Value_type t) {
  return t == Value_type::string || t == Value_type::date || t == Value_type::global_id || t == Value_type::guid;
}

// load_buffer and get_max_size compare the result with these exact values to choose a decoder, so
// LEPCC storage accepts only its own encoding and every other storage accepts plain or gzip bytes.
uint32_t encodings_of(Attribute_storage_encoding e) {
  if (e == Attribute_storage_encoding::lepcc_rgb) return k_encoding_pccrgb;
  if (e == Attribute_storage_encoding::lepcc_intensity) return k_encoding_pccint;
  return k_encoding_none | k_encoding_gz;
}

// The values a key-value filter kept: one block of unescaped bytes and count + 1 boundaries.
class Filtered_key_value_encoding final : public Attribute_buffer_filtered {
 public:
  Filtered_key_value_encoding(std::string block, std::vector<size_t> bounds)
      : block_(std::move(block)), bounds_(std::move(bounds)) {}
  Value_type get_value_type() const override { return Value_type::string; }
  // bounds_ holds count + 1 offsets, so i is valid while i + 1 < size; with bounds {0, 3, 3, 7},
  // value 1 is empty (no wanted key) and value 2 is block[3, 7).
  utl::Variant get_value(int32_t i) const override {
    if (i < 0 || static_cast<size_t>(i) + 1 >= bounds_.size()) return utl::Variant(std::string());
    const size_t begin = bounds_[static_cast<size_t>(i)], end = bounds_[static_cast<size_t>(i) + 1];
    return utl::Variant(std::string_view(block_).substr(begin, end - begin));
  }

 private:
  std::string block_;
  std::vector<size_t> bounds_;
};

// The attribute's own values, unfiltered; keeps the attribute alive.
class Filtered_passthrough final : public Attribute_buffer_filtered {
 public:
  // Holding the shared pointer ties the view's lifetime to the attribute it reads from.
  explicit Filtered_passthrough(std::shared_ptr<const Attribute_resource_impl> attribute)
      : attribute_(std::move(attribute)) {}
  Value_type get_value_type() const override { return attribute_->get_value_type(); }
  utl::Variant get_value(int32_t i) const override { return attribute_->get_value(i); }

 private:
  std::shared_ptr<const Attribute_resource_impl> attribute_;
};

// Appends `value` without its escapes: a backslash is dropped and the byte after it kept.
void append_unescaped(std::string& out, std::string_view value) {
  // Example: the value a\;b becomes a;b, a doubled backslash becomes one backslash, and a
  // backslash at the very end is dropped with nothing after it.
  for (size_t i = 0; i < value.size(); ++i) {
    // The escaped byte is appended without being tested, so even a second backslash is kept.
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    else if (value[i] == '\\') continue;
    out += value[i];
  }
}

// Reads a little-endian T at any alignment, so the variant keeps the value's width and sign.
template <class T>
utl::Variant variant_at(const char* at) {
  return utl::Variant(load_le<T>(at));
}

}  // namespace

// A result of 0 tells read_binary_buffer to refuse the bytes and tells get_double and get_value to
// answer 0.0 or null.
int64_t value_type_size(Value_type type) {
  switch (type) {
    case Value_type::int8:
    case Value_type::uint8: return 1;
    case Value_type::int16:
    case Value_type::uint16: return 2;
    case Value_type::int32:
    case Value_type::uint32:
    case Value_type::oid32:
    case Value_type::float32: return 4;
    case Value_type::int64:
    case Value_type::uint64:
    case Value_type::oid64:
    case Value_type::float64: return 8;
    default: return 0;
  }
}

// Callers return this result directly as their own failure result.
bool log_invalid_buffer_size(utl::Tracker_arg trk, int32_t level, std::string_view path, int64_t got,
                             int64_t expected) {
  return utl::log_message3(trk, level, msg::IDS_I3S_INVALID_BINARY_BUFFER_SIZE, path, detail::decimal(got),
                           detail::decimal(expected));
}

bool log_string_length_out_of_bound(utl::Tracker_arg trk, int32_t level, std::string_view path, int64_t index,
                                    int64_t length) {
  return utl::log_message3(trk, level, msg::IDS_I3S_INVALID_STRING_LENGTH_IN_ATTRIBUTE_BUFFER, path,
                           detail::decimal(index), detail::decimal(length));
}

// Trace of "a:1;b:x\;y": the ';' at 3 hands ("a", "1"), the escaped ';' at 8 is skipped, and the
// end hands ("b", "x\;y"). Only the last call's answer is returned; earlier answers are ignored.
bool parse_key_value_string(std::string_view text, const Key_value_matcher& matcher) {
  if (text.empty()) return false;
  size_t key_begin = 0, key_end = 0, value_begin = 0;
  bool in_value = false, escaped = false;
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {  // advances by one character on every pass
    // Only the lead byte is inspected for its sequence width; the bytes it covers are skipped
    // without being checked.
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t width = 1;
    if (lead >= 0xF0) width = 4;
    else if (lead >= 0xE0) width = 3;
    else if (lead >= 0xC0) width = 2;
    else if (lead >= 0x80) return false;  // a continuation byte cannot start a character
    // A sequence cut off by the end of the text makes the whole text malformed.
    if (width > n - i) return false;
    // Multi-byte characters and the one character after a backslash bypass the switch, so an
    // escaped ';' or ':' never splits a pair.
    if (width > 1 || escaped) {
      escaped = false;
      i += width;
      continue;
    }
    // A key may not hold a backslash or ';', and a value may not hold an unescaped ':'.
    switch (text[i]) {
      case '\\':
        if (!in_value) return false;
        escaped = true;
        break;
      case ';':
        if (!in_value) return false;
        // The key ends at its ':' and the value ends just before this ';'.
        matcher(text.substr(key_begin, key_end - key_begin), text.substr(value_begin, i - value_begin));
        key_begin = i + 1;
        in_value = false;
        break;
      case ':':
        if (in_value) return false;
        key_end = i;
        value_begin = i + 1;
        in_value = true;
        break;
      default: break;
    }
    ++i;
  }
  // A trailing ';' or a last pair without ':' leaves in_value false and fails the text.
  if (!in_value) return false;
  return matcher(text.substr(key_begin, key_end - key_begin), text.substr(value_begin));
}

// Trace with wanted {"b", "a"} over "a:1;b:2;b:3": a matches at j=1 (value 1, in_play_ 1), the
// first b matches at j=0 (value 2, in_play_ 0), and the second b finds nothing in play. Returning
// true keeps every pair flowing.
bool Key_value_key_matcher::operator()(std::string_view key, std::string_view value) {
  // Only keys listed before the one found so far stay in play: the first wanted key present wins,
  // and for it, its first occurrence.
  for (size_t j = 0; j < in_play_; ++j) {
    if (wanted_[j] == key) {
      value_ = value;
      found_ = true;
      in_play_ = j;
      break;
    }
  }
  return true;
}

// uid_ is built from path_ after path_ has taken the moved string, which works because path_ is
// declared before uid_; reordering those members would hash an empty path.
Attribute_resource_impl::Attribute_resource_impl(const Resource_uid& parent, std::shared_ptr<const Node_layer> layer,
                                                 const Attribute_description& definition, std::string path,
                                                 int64_t expected_count, bool tolerant)
    : definition_index_(definition.index),
      value_type_(definition.value_type),
      key_value_encoding_(definition.key_value_encoding),
      accepted_encodings_(encodings_of(definition.storage_encoding)),
      expected_count_(expected_count),
      path_(std::move(path)),
      uid_(make_resource_uid(parent, path_)),
      tolerant_(tolerant),
      layer_(std::move(layer)) {}

// Requires shared ownership, because shared_from_this throws otherwise; it returns the same object
// whether or not a load succeeded.
std::shared_ptr<Attribute_buffer> Attribute_resource_impl::get() const {
  return std::const_pointer_cast<Attribute_resource_impl>(shared_from_this());
}

// Example: 1000 expected uint16 points cap the size at (1000 + 1) * 2 = 2002 bytes, unless the
// base limit is lower.
uint64_t Attribute_resource_impl::get_max_size() const {
  // A point cloud's values are exactly its points: anything longer is refused after inflating.
  const int64_t s = value_type_size(value_type_);
  if (layer_->get_layer_type() == Layer_type::point_cloud && expected_count_ >= 0 && s > 0 &&
      accepted_encodings_ == (k_encoding_none | k_encoding_gz))
    return std::min<uint64_t>(static_cast<uint64_t>(expected_count_ + 1) * static_cast<uint64_t>(s),
                              Resource::get_max_size());
  return Resource::get_max_size();
}

// All state is cleared first, so a failed load never leaves values from an earlier one visible.
std::shared_ptr<Attribute_buffer> Attribute_resource_impl::load_buffer(const std::string& bytes) {
  utl::Basic_tracker* trk = context_tracker(layer_->get_context().get());
  count_ = 0;
  element_size_ = 0;
  values_offset_ = 0;
  values_ = {};
  string_starts_.clear();
  bool ok = false;
  // The decoder is chosen by encoding before value type, so a LEPCC attribute never reaches the
  // string or binary readers.
  if (accepted_encodings_ == k_encoding_pccrgb || accepted_encodings_ == k_encoding_pccint) {
    ok = read_lepcc(bytes, trk);
  } else if (is_string_type(value_type_)) {
    ok = read_string_buffer(bytes, trk);
  } else {
    ok = read_binary_buffer(bytes, trk);
  }
  if (!ok) {
    count_ = 0;
    values_ = {};
    string_starts_.clear();
    return nullptr;
  }
  return get();
}

// Decodes an RGB blob at 3 bytes per point or an intensity blob at 2 bytes per point into one flat
// copy; a count of 0 succeeds with no values.
bool Attribute_resource_impl::read_lepcc(const std::string& bytes, utl::Basic_tracker* trk) {
  const bool rgb = accepted_encodings_ == k_encoding_pccrgb;
  const uint64_t width = rgb ? 3 : 2;
  const auto* blob = reinterpret_cast<const unsigned char*>(bytes.data());
  int rc = lepcc::k_lepcc_corrupt;
  uint32_t count = 0;
  std::vector<unsigned char> out;
  // The LEPCC calls take an int size, so a blob larger than INT_MAX gets no context and reports
  // the initial corrupt code.
  lepcc::Lepcc_context* ctx = bytes.size() <= INT_MAX ? lepcc::lepcc_create_context() : nullptr;
  if (ctx) {
    const int size = static_cast<int>(bytes.size());
    rc = rgb ? lepcc::lepcc_get_rgb_count(ctx, blob, size, &count)
             : lepcc::lepcc_get_intensity_count(ctx, blob, size, &count);
    // A blob's count is not bounded by its size (equal values take no bytes).
    if (rc == lepcc::k_lepcc_ok && count > lepcc::k_lepcc_max_points) rc = lepcc::k_lepcc_corrupt;
    if (rc == lepcc::k_lepcc_ok && count > 0) {
      out.resize(count * width);
      const unsigned char* at = blob;
      if (rgb) {
        rc = lepcc::lepcc_decode_rgb(ctx, &at, size, &count, out.data());
      } else {
        std::vector<uint16_t> values(count);
        rc = lepcc::lepcc_decode_intensity(ctx, &at, size, &count, values.data());
        // The 16-bit intensities are copied in host byte order, 2 bytes per point.
        if (rc == lepcc::k_lepcc_ok) std::memcpy(out.data(), values.data(), count * width);
      }
    }
    // The context is released on every path once it exists, decoded or not.
    lepcc::lepcc_delete_context(&ctx);
  }
  if (rc != lepcc::k_lepcc_ok)
    return utl::report_warning2(trk, msg::IDS_I3S_LEPCC_DECODE_ERROR, path_, detail::decimal(rc));
  values_ = utl::make_buffer_copy(reinterpret_cast<const char*>(out.data()), static_cast<int64_t>(count * width));
  element_size_ = static_cast<int64_t>(width);
  values_offset_ = 0;
  count_ = count;
  return true;
}

// Layout: int32 count n, int32 byte total t, n int32 byte counts, then the bytes. Example: "ab\0"
// and "c\0" give n=2, t=5 and z = 8 + 8 + 5 = 21, with starts {16, 19, 21}.
bool Attribute_resource_impl::read_string_buffer(const std::string& bytes, utl::Basic_tracker* trk) {
  const auto z = static_cast<int64_t>(bytes.size());
  if (z < 8) return log_invalid_buffer_size(trk, size_level(), path_, z, 8);
  const int64_t n = load_le<int32_t>(bytes.data()), t = load_le<int32_t>(bytes.data() + 4);
  // Exact 64-bit sizes: a negative count or total never passes, and nothing is sized before.
  const int64_t expected = 8 + 4 * n + t;
  if (n < 0 || t < 0 || z != expected) return log_invalid_buffer_size(trk, size_level(), path_, z, expected);
  const uint64_t first = 8 + 4 * static_cast<uint64_t>(n);
  std::vector<uint64_t> starts(static_cast<size_t>(n) + 1, first);
  // With t == 0 the byte counts are never read, and every start stays at first, so each string
  // reads back empty.
  if (t > 0) {
    uint64_t at = first;
    for (int64_t i = 0; i < n; ++i) {
      const int64_t length = load_le<int32_t>(bytes.data() + 8 + 4 * i);
      // fits keeps each string inside the buffer, and the check below then rejects counts that add
      // up to less than the total.
      if (length < 0 || !fits(at, static_cast<uint64_t>(length), static_cast<uint64_t>(z)))
        return log_string_length_out_of_bound(trk, size_level(), path_, i, length);
      starts[static_cast<size_t>(i)] = at;
      at += static_cast<uint64_t>(length);
    }
    starts[static_cast<size_t>(n)] = at;
    // The byte counts must account for every byte: a table that leaves bytes over disagrees with
    // its own total.
    if (at != static_cast<uint64_t>(z))
      return log_invalid_buffer_size(trk, size_level(), path_, z, static_cast<int64_t>(at));
  }
  values_ = utl::make_buffer_copy(bytes.data(), z);
  // string_starts_ holds absolute offsets, so get_string ignores this value; the count table
  // begins at 8.
  values_offset_ = 8;
  string_starts_ = std::move(starts);
  count_ = n;
  return true;
}

bool Attribute_resource_impl::read_binary_buffer(const std::string& bytes, utl::Basic_tracker* trk) {
  const int64_t s = value_type_size(value_type_);
  // Refused without a message; load_buffer then returns null.
  if (s == 0) return false;
  const auto z = static_cast<int64_t>(bytes.size());
  element_size_ = s;
  if (layer_->get_layer_type() == Layer_type::point_cloud) {
    // Point clouds store the values alone; a trailing partial value is ignored.
    const int64_t count = z / s;
    if (count != expected_count_)
      return utl::log_warning3(trk, msg::IDS_I3S_ATTRIBUTE_VALUE_COUNT_MISMATCH, path_, detail::decimal(count),
                               detail::decimal(expected_count_));
    values_ = utl::make_buffer_copy(bytes.data(), z);
    values_offset_ = 0;
    count_ = count;
    return true;
  }
  if (z < 4) return log_invalid_buffer_size(trk, size_level(), path_, z, 4);
  // The count is read as unsigned into 64 bits, so any count above INT32_MAX is refused instead of
  // wrapping negative.
  const int64_t n = load_le<uint32_t>(bytes.data());
  // 8-byte values start at offset 8, after 4 bytes of padding. Example: 3 float64 values expect 4
  // + 4 + 24 = 32 bytes.
  const int64_t padding = s > 4 ? s - 4 : 0;
  const int64_t expected = 4 + padding + n * s;
  // Keeping n within INT32_MAX keeps n * s inside int64 and lets get_count return it as int32.
  if (n <= INT32_MAX && z == expected) {
    values_ = utl::make_buffer_copy(bytes.data(), z);
  } else if (n <= INT32_MAX && padding > 0 && z == 4 + n * s) {
    // 8-byte values written right after the count: served from an aligned copy.
    std::shared_ptr<utl::Buffer> block = utl::make_buffer(expected);
    std::memcpy(block->data, bytes.data(), 4);
    std::memset(block->data + 4, 0, static_cast<size_t>(padding));
    std::memcpy(block->data + 4 + padding, bytes.data() + 4, static_cast<size_t>(n * s));
    // The view points into the new block and owns it through buffer, so the realigned bytes live
    // as long as values_.
    values_.data = block->data;
    values_.size = values_.capacity = expected;
    values_.buffer = std::move(block);
    utl::report_warning2(trk, msg::IDS_I3S_INVALID_BYTE_ALIGNMENT, path_, value_type_to_string(value_type_));
  } else {
    return log_invalid_buffer_size(trk, size_level(), path_, z, expected);
  }
  values_offset_ = 4 + padding;
  count_ = n;
  return true;
}

// string_starts_ is empty after a binary or LEPCC load, so those buffers answer "" for every
// index.
std::string Attribute_resource_impl::get_string(int32_t i) const {
  if (i < 0 || i >= count_ || string_starts_.empty()) return {};
  const uint64_t begin = string_starts_[static_cast<size_t>(i)], end = string_starts_[static_cast<size_t>(i) + 1];
  return std::string(values_.data + begin, end - begin);
}

double Attribute_resource_impl::get_double(int32_t i) const {
  const int64_t s = value_type_size(value_type_);
  // The size check rejects any type whose size differs from the stored width, such as a 1-byte
  // type decoded at 3 bytes per RGB point.
  if (i < 0 || s == 0 || s != element_size_) return 0.0;
  const uint64_t at = static_cast<uint64_t>(values_offset_) + static_cast<uint64_t>(i) * static_cast<uint64_t>(s);
  // Requires at + s to be no more than the stored size; a negative size is treated as 0.
  if (!fits(at, static_cast<uint64_t>(s), static_cast<uint64_t>(std::max<int64_t>(values_.size, 0)))) return 0.0;
  const char* p = values_.data + at;
  switch (value_type_) {
    case Value_type::int8: return load_le<int8_t>(p);
    case Value_type::uint8: return load_le<uint8_t>(p);
    case Value_type::int16: return load_le<int16_t>(p);
    case Value_type::uint16: return load_le<uint16_t>(p);
    case Value_type::int32:
    case Value_type::oid32: return load_le<int32_t>(p);
    case Value_type::uint32: return load_le<uint32_t>(p);
    case Value_type::int64:
    // Converting to double loses precision for magnitudes above 2^53.
    case Value_type::oid64: return static_cast<double>(load_le<int64_t>(p));
    case Value_type::uint64: return static_cast<double>(load_le<uint64_t>(p));
    case Value_type::float32: return load_le<float>(p);
    case Value_type::float64: return load_le<double>(p);
    default: return 0.0;
  }
}

// Uses the same offset arithmetic and bounds as get_double, but an invalid index gives a null
// variant instead of 0.0.
utl::Variant Attribute_resource_impl::get_value(int32_t i) const {
  if (is_string_type(value_type_)) return utl::Variant(get_string(i));
  const int64_t s = value_type_size(value_type_);
  if (i < 0 || s == 0 || s != element_size_) return {};
  const uint64_t at = static_cast<uint64_t>(values_offset_) + static_cast<uint64_t>(i) * static_cast<uint64_t>(s);
  if (!fits(at, static_cast<uint64_t>(s), static_cast<uint64_t>(std::max<int64_t>(values_.size, 0)))) return {};
  const char* p = values_.data + at;
  switch (value_type_) {
    case Value_type::int8: return variant_at<int8_t>(p);
    case Value_type::uint8: return variant_at<uint8_t>(p);
    case Value_type::int16: return variant_at<int16_t>(p);
    case Value_type::uint16: return variant_at<uint16_t>(p);
    case Value_type::int32:
    case Value_type::oid32: return variant_at<int32_t>(p);
    case Value_type::uint32: return variant_at<uint32_t>(p);
    case Value_type::int64:
    case Value_type::oid64: return variant_at<int64_t>(p);
    case Value_type::uint64: return variant_at<uint64_t>(p);
    case Value_type::float32: return variant_at<float>(p);
    case Value_type::float64: return variant_at<double>(p);
    default: return {};
  }
}

// Only string-typed attributes with separated key values are parsed; date, GUID and other types
// pass through unfiltered even when key-value encoded.
std::shared_ptr<Attribute_buffer_filtered> Attribute_resource_impl::get_filtered(
    const std::vector<std::string>& wanted_keys) const {
  if (key_value_encoding_.type == Key_value_encoding_type::separated_key_values && value_type_ == Value_type::string)
    return filter_key_values(wanted_keys);
  return std::make_shared<Filtered_passthrough>(shared_from_this());
}

// Reserve example: lengths 3, 20 and 0 give long_bytes 0 + 17 = 17 and non_empty 2, so min(17, 20)
// = 17 bytes are reserved.
std::shared_ptr<Attribute_buffer_filtered> Attribute_resource_impl::filter_key_values(
    const std::vector<std::string>& wanted_keys) const {
  // Room for the values without growing: they are much shorter than their strings.
  uint64_t long_bytes = 0, non_empty = 0;
  for (int64_t i = 0; i < count_; ++i) {
    const uint64_t length = string_starts_[static_cast<size_t>(i) + 1] - string_starts_[static_cast<size_t>(i)];
    if (length > 2) long_bytes += length - 3;
    if (length > 0) ++non_empty;
  }
  std::string block;
  block.reserve(static_cast<size_t>(std::min(long_bytes, 10 * non_empty)));
  std::vector<size_t> bounds;
  bounds.reserve(static_cast<size_t>(count_) + 1);
  bounds.push_back(0);
  for (int64_t i = 0; i < count_; ++i) {
    const uint64_t begin = string_starts_[static_cast<size_t>(i)], end = string_starts_[static_cast<size_t>(i) + 1];
    const std::string_view text(values_.data + begin, end - begin);
    // An empty string or a lone zero byte yields an empty value without parsing. Other strings are
    // parsed with their terminator, so "a:1\0" yields 1 followed by the zero byte.
    if (!text.empty() && !(text.size() == 1 && text[0] == '\0')) {
      // A fresh matcher per string resets found_ and in_play_.
      Key_value_key_matcher matcher(wanted_keys);
      if (!parse_key_value_string(text, std::ref(matcher))) return nullptr;
      if (matcher.found()) append_unescaped(block, matcher.value());
    }
    // A boundary is pushed for every string, including those without a wanted key, so filtered
    // indices match the attribute's indices.
    bounds.push_back(block.size());
  }
  return std::make_shared<Filtered_key_value_encoding>(std::move(block), std::move(bounds));
}

}  // namespace quarn::i3s
