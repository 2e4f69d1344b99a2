/*
 * Maps layer entry paths to object keys and HTTP headers for a cloud store laid out like a scene
 * service. map_entry_to_store_key turns an entry path into its key within the layer.
 * name_entry_objects uses that key on upload: it normalises separators, checks that the name can
 * travel in a header, deduces type and encoding when needed, and builds the object keys with
 * Content-Type, Content-Encoding and Content-Disposition. object_key_for_read applies the same
 * mapping for readers, so a written entry and its later read meet on one key. apply_read_headers
 * turns a fetched object's headers back into flags.
 */
#include "storage/cloud/cloud_naming.h"

#include <algorithm>

#include "storage/cloud/cloud_http.h"
#include "storage/entry_name.h"

namespace quarn::utl {
namespace {

// The last '.' of a file name that starts a suffix; npos when none (a leading '.' is not one).
size_t suffix_dot(std::string_view name) {
  // rfind takes the last dot, so "a.bin.gz" yields the dot of ".gz". A dot at index 0 marks a name
  // such as ".gz", which counts as having no suffix, so such a name is never stripped to empty.
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// "nodes/3/geometries/0.bin" gives "0.bin"; a path with no '/' is its own file name.
std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Empty for a path with no '/', so a root-level entry has an empty folder.
std::string_view folder_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// The file name as a quoted-string of a header value.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  // Each '"' or '\' gets a backslash before it, so a"b becomes "a\"b" and cannot end the
  // quoted-string early.
  for (char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void map_entry_to_store_key(std::string& path) {
  const std::string_view name = file_name_of(path);
  const bool has_folder = path.find('/') != std::string::npos;
  // "sublayers/2/3dSceneLayer.json.gz" holds "sublayer" and becomes "sublayers/2";
  // "layers/3dSceneLayer.json" becomes "layers/0"; "3dSceneLayer.json" at the root becomes "0".
  if (name.find("3dSceneLayer") != std::string_view::npos) {
    if (path.find("sublayer") != std::string::npos) {
      path = std::string(folder_of(path));
    } else {
      path = has_folder ? std::string(folder_of(path)) + "/0" : "0";
    }
  } else if (name.find("3dNodeIndexDocument") != std::string_view::npos ||
             name.find("sharedResource") != std::string_view::npos) {
    // "nodes/4/3dNodeIndexDocument.json.gz" becomes "nodes/4"; a match at the root becomes empty,
    // since folder_of returns empty.
    path = std::string(folder_of(path));
  } else if (path.find("resources/") == std::string::npos) {
    // Drops every suffix: "0.bin.gz" becomes "0".
    const size_t name_start = path.size() - name.size();
    size_t dot;
    // Each pass cuts at the last suffix dot of what remains of the file name: "0.bin.gz" goes to
    // "0.bin", then to "0". The loop stops when no dot is left past the name's first character.
    while ((dot = suffix_dot(std::string_view(path).substr(name_start))) != std::string_view::npos) {
      path.resize(name_start + dot);
    }
  }
}

void deduce_type_and_encoding(std::string_view path, uint32_t& type, uint32_t& encoding) {
  const std::string_view name = file_name_of(path);
  const size_t dot = suffix_dot(name);
  // Only the last suffix decides: "0.bin.gz" sets gzip, "0.gz.bin" does not, and otherwise a
  // caller's encoding survives.
  if (dot != std::string_view::npos && name.substr(dot) == ".gz") encoding = k_encoding_gz;
  type = type_from_suffix(path);
}

std::string_view content_type_of(uint32_t type) {
  switch (type) {
    case k_type_json: return "application/json";
    case k_type_bin: return "application/octet-stream";
    case k_type_jpg: return "image/jpeg";
    case k_type_png: return "image/png";
    case k_type_dds: case k_type_bin_dds: return "image/vnd-ms.dds";
    case k_type_bin_ktx: return "image/ktx";
    case k_type_ktx2: return "image/ktx2";
    default: return "";
  }
}

std::string_view content_encoding_of(uint32_t encoding) {
  switch (encoding) {
    case k_encoding_gz: return "gzip";
    case k_encoding_pccxyz: return "pccxyz";
    case k_encoding_pccrgb: return "pccrgb";
    case k_encoding_pccint: return "pccint";
    default: return "";
  }
}

bool name_entry_objects(std::string_view entry_path, uint32_t type, uint32_t encoding, std::string_view key_prefix,
                        Entry_objects& out) {
  std::string passed(entry_path);
  std::replace(passed.begin(), passed.end(), '\\', '/');
  // Returns before out is touched, so a refused name leaves out as it was.
  if (!is_header_safe(passed)) return false;
  // Only one leading '/' is dropped, and a lone "/" is kept because of the size check.
  std::string key = passed.size() > 1 && passed.front() == '/' ? passed.substr(1) : passed;
  map_entry_to_store_key(key);
  // The check reads the mapped key, which still holds "resources" because the mapping leaves such
  // paths alone. Deduction reads passed, because the mapping may have removed the suffixes it
  // needs.
  if (key.find("resources") != std::string::npos || (type == k_type_none && encoding == k_encoding_none)) {
    deduce_type_and_encoding(passed, type, encoding);
  }
  // Resets every property so nothing from an earlier use of out carries into this entry.
  out.properties = Blob_properties{};
  out.properties.content_type = std::string(content_type_of(type));
  out.properties.content_encoding = std::string(content_encoding_of(encoding));
  // Uses passed's file name with its suffixes, so a download keeps a name such as "0.bin.gz".
  out.properties.content_disposition = "attachment; filename=" + quoted(file_name_of(passed));
  // Prefix "layers/a" and key "nodes/1" give "layers/a/nodes/1".
  const std::string object_key = std::string(key_prefix) + "/" + key;
  out.keys = {object_key};
  // A sublayer's layer document is also read as "<sublayer>/0", like the layer document of a
  // layer outside sublayers.
  if (passed.find("sublayers") != std::string::npos && passed.find("3dSceneLayer") != std::string::npos) {
    out.keys.push_back(object_key + "/0");
  }
  return true;
}

std::string object_key_for_read(std::string_view key_prefix, std::string_view path) {
  // One leading '/' is dropped, as on upload, so a read maps to the key the writer used.
  std::string key(path.starts_with('/') ? path.substr(1) : path);
  map_entry_to_store_key(key);
  return std::string(key_prefix) + "/" + key;
}

void apply_read_headers(const Blob_properties& properties, uint32_t& type, uint32_t& encoding) {
  // Only "gzip" is recognised; other encodings leave encoding as the caller set it, and the type
  // is reset whatever the content type.
  if (properties.content_encoding && *properties.content_encoding == "gzip") encoding = k_encoding_gz;
  type = k_type_none;
}

}  // namespace quarn::utl
