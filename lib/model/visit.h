#pragma once
// Member visits: every descriptor lists its members once, in a function template
//
//   template <class Archive>              // utl::Archive_in or utl::Archive_out
//   void visit_members(Archive& ar, Store_desc& d) {
//     optional(ar, "id", d.id, "");
//     required(ar, "profile", d.profile);
//     ...
//   }
//
// that reads a document when run over an input archive and writes one when run over an output
// archive; the order of the calls is the order of the keys in written JSON. A descriptor is a
// struct with `static constexpr std::string_view k_object_name` (the name its object is begun and
// ended with) and a visit_members overload found by argument-dependent lookup.
//
// Member helpers and the terms they stand for:
//   required(ar, key, field)                       required; written always
//   optional(ar, key, field, def)                  optional, default def; written when not def
//   optional_written_always(ar, key, field, def)   optional, default def; written always
//   optional_tolerant(ar, mask, key, field, def)   as optional; errors of a kind in `mask` are
//                                                   listed (warnings), not fatal, and the member
//                                                   falls back to def
//   input_alias(ar, key, target)                    not written; a non-empty text fills an empty
//                                                   target (older key for the same value)
//   fixed_text(ar, key, text)                       read and dropped; always written as `text`
//   required_raw_json(ar, key, json)               any JSON value kept as its compact text
//   optional_raw_json(ar, key, json)               as required_raw_json; absent reads as "",
//                                                   "" is not written
//
// A field may be any Variant value type (integers, float, double, bool, std::string), an enum of
// model/enums.h (read by exact text, written as its canonical text), utl::Variant (read as the
// JSON scalar comes), a descriptor, a std::vector of any of these, or a std::array<T, N> (a fixed
// array: a shorter JSON array fills the leading places, a longer one is error kind 128).
//
// Reading never throws: every helper does nothing on a failed archive, so the first fatal error
// ends the visit. A null member counts as absent. "Written when not default" compares with ==
// (floats: a NaN is never equal, so it is always written) and is overridden by the archive's
// write-defaults flag.
#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "model/enums.h"
#include "utl/archive.h"
#include "utl/archive_in_json.h"
#include "utl/archive_out_json.h"
#include "utl/tracker.h"
#include "utl/variant.h"

namespace quarn::i3s {

// True when a visit runs over an input archive. Derived archives count too, so a visit called
// with Json_reader's archive type takes the reading branch, not the writing one.
template <class Archive>
inline constexpr bool is_reading = std::is_base_of_v<utl::Archive_in, Archive>;

template <class T>
concept Descriptor = requires {
  { T::k_object_name } -> std::convertible_to<std::string_view>;
};

template <class T>
struct Is_fixed_array : std::false_type {};
template <class T, size_t N>
struct Is_fixed_array<std::array<T, N>> : std::true_type {};

template <class T>
struct Is_list : std::false_type {};
template <class T, class A>
struct Is_list<std::vector<T, A>> : std::true_type {};

// ---- Values: the current JSON value into a field, or a field as a JSON value ----

void read_enum_value(utl::Archive_in& ar, Enum_id e, int32_t& value);
void read_variant_value(utl::Archive_in& ar, utl::Variant& value);

template <class T>
void read_value(utl::Archive_in& ar, T& field);
template <class T>
void write_value(utl::Archive_out& ar, const T& field);

// Begins the object, visits its members and ends it, each step only while the archive holds.
template <Descriptor D>
void read_object(utl::Archive_in& ar, D& d) {
  if (ar.has_failed()) return;
  ar.begin_object(D::k_object_name);
  if (ar.has_failed()) return;
  visit_members(ar, d);
  if (ar.has_failed()) return;
  ar.end_object(D::k_object_name);
}

template <Descriptor D>
void write_object(utl::Archive_out& ar, const D& d) {
  ar.begin_object(D::k_object_name);
  visit_members(ar, const_cast<D&>(d));  // the writing visit only reads the fields
  ar.end_object(D::k_object_name);
}

// The list is emptied and sized to the JSON array; the count is the parsed array's own length,
// so an allocation never exceeds what the document holds. A failure leaves the remaining elements
// as constructed.
template <class T, class A>
void read_list(utl::Archive_in& ar, std::vector<T, A>& list) {
  if (ar.has_failed()) return;
  list.clear();
  const uint64_t n = ar.open_sequence();
  if (n == 0 || n > list.max_size()) return;
  list.resize(static_cast<size_t>(n));
  for (size_t i = 0; i < list.size(); ++i) {
    read_value(ar, list[i]);
    if (ar.has_failed() || ar.next_element() == 0) return;
  }
}

// A shorter array fills the leading places and leaves the others; a longer one is skipped whole
// (so that a tolerated error leaves the reader after it) and raised as kind 128 with N.
template <class T, size_t N>
void read_fixed_array(utl::Archive_in& ar, std::array<T, N>& values) {
  if (ar.has_failed()) return;
  const uint64_t n = ar.open_sequence();
  if (n == 0) return;
  if (n > N) {
    while (ar.next_element() != 0) {
    }
    ar.add_error(utl::k_archive_array_too_long, std::to_string(N));
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    read_value(ar, values[i]);
    if (ar.has_failed() || ar.next_element() == 0) return;
  }
}

template <class T>
void read_value(utl::Archive_in& ar, T& field) {
  if (ar.has_failed()) return;
  if constexpr (Descriptor<T>) {
    read_object(ar, field);
  } else if constexpr (Enum_member<T>) {
    int32_t v = static_cast<int32_t>(field);
    read_enum_value(ar, enum_id_of(field), v);
    field = static_cast<T>(v);
  } else if constexpr (std::is_same_v<T, utl::Variant>) {
    read_variant_value(ar, field);
  } else if constexpr (Is_list<T>::value) {
    read_list(ar, field);
  } else if constexpr (Is_fixed_array<T>::value) {
    read_fixed_array(ar, field);
  } else {
    ar.read(field);
  }
}

template <class Seq>
void write_sequence(utl::Archive_out& ar, const Seq& values) {
  ar.begin_array(values.size());
  bool first = true;
  for (const auto& v : values) {
    if (!first) ar.write_separator();
    first = false;
    write_value(ar, v);
  }
  ar.end_array(values.size());
}

template <class T>
void write_value(utl::Archive_out& ar, const T& field) {
  if constexpr (Descriptor<T>) {
    write_object(ar, field);
  } else if constexpr (Enum_member<T>) {
    ar.write_string(to_string(field));
  } else if constexpr (std::is_same_v<T, utl::Variant>) {
    ar.write_value(field);
  } else if constexpr (Is_list<T>::value || Is_fixed_array<T>::value) {
    write_sequence(ar, field);
  } else {
    ar.write(field);
  }
}

// ---- Member helpers ----

template <class T>
void required(utl::Archive_in& ar, const char* key, T& field) {
  if (ar.has_failed() || !ar.begin_field(key)) return;
  read_value(ar, field);
  if (!ar.has_failed()) ar.end_field(key);
}

template <class T>
void required(utl::Archive_out& ar, const char* key, const T& field) {
  if (!ar.begin_field(key)) return;
  write_value(ar, field);
  ar.end_field(key);
}

template <class T>
void optional(utl::Archive_in& ar, const char* key, T& field, const std::type_identity_t<T>& def) {
  if (ar.has_failed()) return;
  if (!ar.begin_optional_field(key)) {
    field = def;
    return;
  }
  read_value(ar, field);
  if (!ar.has_failed()) ar.end_field(key);
}

template <class T>
void optional(utl::Archive_out& ar, const char* key, const T& field, const std::type_identity_t<T>& def) {
  if (!ar.writes_defaults() && field == def) return;
  required(ar, key, field);
}

template <class T>
void optional_written_always(utl::Archive_in& ar, const char* key, T& field, const std::type_identity_t<T>& def) {
  optional(ar, key, field, def);
}

template <class T>
void optional_written_always(utl::Archive_out& ar, const char* key, const T& field,
                             const std::type_identity_t<T>&) {
  required(ar, key, field);
}

// A tolerance scope around one optional member: errors whose kind is in `mask` stay listed for the
// entry point to report as warnings, and the member falls back to its default.
template <class T>
void optional_tolerant(utl::Archive_in& ar, uint32_t mask, const char* key, T& field,
                       const std::type_identity_t<T>& def) {
  if (ar.has_failed()) return;
  ar.push_error_filter(mask);
  optional(ar, key, field, def);
  if (ar.pop_error_filter() && !ar.has_failed()) field = def;
}

template <class T>
void optional_tolerant(utl::Archive_out& ar, uint32_t, const char* key, const T& field,
                       const std::type_identity_t<T>& def) {
  optional(ar, key, field, def);
}

// An older key for a text member: read only, and only fills the target when it is still empty.
void input_alias(utl::Archive_in& ar, const char* key, std::string& target);
inline void input_alias(utl::Archive_out&, const char*, const std::string&) {}

// A key whose value the model does not keep: read and dropped, always written as `text`.
void fixed_text(utl::Archive_in& ar, const char* key, std::string_view text);
void fixed_text(utl::Archive_out& ar, const char* key, std::string_view text);

// A member whose value, of any JSON type, is kept as compact JSON text (a string keeps its
// quotes) and written back verbatim. Required: absent or null is error kind 1. Optional: absent
// or null reads as the empty text, and the empty text is not written.
void required_raw_json(utl::Archive_in& ar, const char* key, std::string& json);
void required_raw_json(utl::Archive_out& ar, const char* key, const std::string& json);
void optional_raw_json(utl::Archive_in& ar, const char* key, std::string& json);
void optional_raw_json(utl::Archive_out& ar, const char* key, const std::string& json);

// ---- Document entry points ----

// Takes the listed errors into the reader and reports: a failed archive posts 7009 at Error with
// `path` and the failure text and gives false; otherwise each listed error posts 7009 at Warning
// and the result is true. Nothing is posted without a tracker; the result is the same.
bool finish_parse(utl::Json_reader& reader, utl::Tracker_arg trk, std::string_view path);

// Reads the document held by `reader` (its root object) into `d`, which starts from whatever it
// holds (usually its constructed value). The form of every parse_*_desc entry point.
template <Descriptor D>
bool parse_desc(utl::Json_reader& reader, D& d, utl::Tracker_arg trk, std::string_view path) {
  reader.errors.clear();
  reader.used = true;
  read_object(reader.archive, d);
  return finish_parse(reader, trk, path);
}

// The descriptor as a JSON document, defaults left out; `version` selects the keys of
// version-dependent members (the entry points pass 0).
template <Descriptor D>
std::string desc_to_json(const D& d, uint32_t version = 0) {
  std::ostringstream out;
  utl::Archive_out_json ar(out, 0, version);
  write_object(ar, d);
  return std::move(out).str();
}

}  // namespace quarn::i3s
