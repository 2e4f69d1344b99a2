/*
 * Reads and writes a legacy node's shared material and texture, each wrapped as {"<key>": {...}}
 * under its definitions member. The entry readers and writers do this wrapping around the generic
 * object reader. Other helpers accept documents before 1.6 that hold single values where arrays
 * later stand, choosing the form by peeking at each member's JSON text.
 */
#include "model/legacy_shared_resource_desc.h"

#include <bit>

#include "utl/archive_in_json.h"

namespace quarn::i3s {

namespace {

// The name given to the keyed wrapper object when it is opened and closed.
constexpr std::string_view k_container = "Unnamed_placeholder";

// Whether member `key` is present and holds an array, found by looking at its JSON text, so that
// finding out lists no error: the warnings of earlier members must stay.
enum class Shape { absent, array, single };
Shape member_shape(utl::Archive_in& ar, const char* key) {
  if (ar.has_failed() || !ar.begin_optional_field(key)) return Shape::absent;
  std::string json;
  ar.read_json(json);
  ar.end_field(key);
  // Any text not starting with '[', such as a string, number or object, counts as single.
  return !json.empty() && json.front() == '[' ? Shape::array : Shape::single;
}

template <class T>
bool same_bits(const T& a, const T& b) {
  // Floats compare through their bit patterns as uint32_t, a colour compares element by element,
  // and everything else uses ==.
  if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
  } else if constexpr (std::is_same_v<T, std::array<float, 3>>) {
    return same_bits(a[0], b[0]) && same_bits(a[1], b[1]) && same_bits(a[2], b[2]);
  } else {
    return a == b;
  }
}

// Reads the object under `key`: {"<entry key>": {...}}, the first member when the key is empty.
template <Descriptor D>
void read_entry(utl::Archive_in& ar, const char* key, D& d, std::string& entry_key) {
  if (ar.has_failed()) return;
  // An absent member resets the descriptor and its key, so nothing from an earlier read survives.
  if (!ar.begin_optional_field(key)) {
    d = D{};
    entry_key.clear();
    return;
  }
  ar.begin_object(k_container);
  // A null member name lets begin_field take the first member, and entry_key is left empty.
  const char* member = entry_key.empty() ? nullptr : entry_key.c_str();
  if (ar.has_failed() || !ar.begin_field(member)) return;
  read_object(ar, d);
  if (ar.has_failed()) return;
  ar.end_field(member);
  ar.end_object(k_container);
  ar.end_field(key);
}

template <Descriptor D>
void write_entry(utl::Archive_out& ar, const char* key, const D& d, const std::string& entry_key) {
  if (!ar.begin_field(key)) return;
  ar.begin_object(k_container);
  required(ar, entry_key.empty() ? "0" : entry_key.c_str(), d);
  ar.end_object(k_container);
  ar.end_field(key);
}

}  // namespace

void tolerant_color_member(utl::Archive_in& ar, const char* key, std::array<float, 3>& color) {
  if (ar.has_failed()) return;
  // The filter tolerates only a too-long array; popping it right after keeps it off later members.
  ar.push_error_filter(utl::k_archive_array_too_long);
  optional(ar, key, color, {});  // a skipped array leaves the colour untouched
  ar.pop_error_filter();
}

void tolerant_color_member(utl::Archive_out& ar, const char* key, const std::array<float, 3>& color) {
  required(ar, key, color);
}

bool Legacy_material_param_desc::operator==(const Legacy_material_param_desc& o) const {
  // Flags, the render mode and the cull face compare with ==; the floats and colours compare
  // through same_bits.
  return vertexRegions == o.vertexRegions && vertexColors == o.vertexColors &&
         useVertexColorAlpha == o.useVertexColorAlpha && same_bits(transparency, o.transparency) &&
         same_bits(reflectivity, o.reflectivity) && same_bits(shininess, o.shininess) &&
         same_bits(ambient, o.ambient) && same_bits(diffuse, o.diffuse) && same_bits(specular, o.specular) &&
         castShadows == o.castShadows && receiveShadows == o.receiveShadows && renderMode == o.renderMode &&
         cullFace == o.cullFace;
}

void read_image_locations(utl::Archive_in& ar, Legacy_texture_image_desc& d) {
  // Each probe reads the member's text without posting errors; || stops at the first single value
  // found.
  const bool single = member_shape(ar, "href") == Shape::single || member_shape(ar, "byteOffset") == Shape::single ||
                      member_shape(ar, "length") == Shape::single;
  if (!single) {
    required(ar, "href", d.href);
    optional(ar, "byteOffset", d.byteOffset, {});
    optional(ar, "length", d.length, {});
    return;
  }
  // One single value makes all three single: an array among them then fails as not convertible.
  std::string href;
  int32_t offset = 0;
  int32_t length = 0;
  required(ar, "href", href);
  // Unlike the array path, which leaves an absent byteOffset empty, this path stores {0}. For
  // example, {"href": "a", "length": 9} gives href {"a"}, byteOffset {0}, length {9}.
  optional(ar, "byteOffset", offset, 0);
  optional(ar, "length", length, 0);
  // Reading into locals and returning here leaves d untouched when any of the three fails to read.
  if (ar.has_failed()) return;
  d.href = {std::move(href)};
  d.byteOffset = {offset};
  d.length = {length};
}

void read_legacy_texture_encoding(utl::Archive_in& ar, std::vector<Image_mime_type>& encoding) {
  // Absent and array both take the array reader, absent then yielding an empty list; a single text
  // becomes a one-element list.
  if (member_shape(ar, "encoding") != Shape::single) {
    optional(ar, "encoding", encoding, {});
    return;
  }
  Image_mime_type one = Image_mime_type::not_set;
  required(ar, "encoding", one);
  if (!ar.has_failed()) encoding = {one};
}

bool has_texture(const Legacy_texture_desc& texture) {
  // A constructed texture supplies the default each member is compared with.
  const Legacy_texture_desc none;
  return texture.encoding != none.encoding || texture.wrap != none.wrap || texture.uvSet != none.uvSet ||
         texture.channels != none.channels || texture.atlas != none.atlas || !texture.images.empty();
}

void read_legacy_material_entry(utl::Archive_in& ar, Legacy_material_desc& material, std::string& key) {
  read_entry(ar, "materialDefinitions", material, key);
}

void write_legacy_material_entry(utl::Archive_out& ar, const Legacy_material_desc& material, const std::string& key) {
  // A material read without type or name holds empty strings, so it differs from the constructed
  // one and is still written.
  if (ar.writes_defaults() || material != Legacy_material_desc{}) write_entry(ar, "materialDefinitions", material, key);
}

void read_legacy_texture_entry(utl::Archive_in& ar, Legacy_texture_desc& texture, std::string& key) {
  read_entry(ar, "textureDefinitions", texture, key);
}

void write_legacy_texture_entry(utl::Archive_out& ar, const Legacy_texture_desc& texture, const std::string& key) {
  if (ar.writes_defaults() || has_texture(texture)) write_entry(ar, "textureDefinitions", texture, key);
}

// The version goes into the reader, where visit_members of the texture types reads it to allow
// single values; a version of 0 allows none.
bool parse_legacy_shared_desc(std::string_view text, Legacy_shared_desc& shared, utl::Tracker_arg trk,
                              std::string_view path, uint32_t version) {
  // A text that does not parse leaves the archive failed, and the entry point reports it.
  utl::Json_reader reader(text, version);
  return parse_desc(reader, shared, trk, path);
}

std::string write_legacy_shared_desc_json(const Legacy_shared_desc& shared) { return desc_to_json(shared); }

}  // namespace quarn::i3s
