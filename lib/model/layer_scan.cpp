/*
 * Finds a layer document's type and version without reading the rest. parse_layer_scan resets the
 * reader and calls read_layer_scan, which wraps read_layer_scan_members. That picks where the
 * version lives by the layer type and, for a document without a type, recurses into the nested
 * "layer". Each step returns once the archive has failed.
 */
#include "model/layer_scan.h"

#include "model/i3s_version.h"
#include "model/visit.h"

namespace quarn::i3s {
namespace {

// The store seen through the first look: only its version.
struct Dummy_store {
  static constexpr std::string_view k_object_name = "Dummy_store";
  std::string version;
};
template <class Archive>
void visit_members(Archive& ar, Dummy_store& d) {
  required(ar, "version", d.version);
}

void read_layer_scan_members(utl::Archive_in& ar, Layer_scan& scan) {
  optional(ar, "layerType", scan.layerType, Layer_type::not_set);
  if (ar.has_failed()) return;
  std::string version_text;
  switch (scan.layerType) {
    case Layer_type::building:
    case Layer_type::voxel:
      required(ar, "version", version_text);
      break;
    case Layer_type::not_set: {
      // A voxel layer model keeps the layer, and its version, under "layer".
      Layer_scan nested;
      if (ar.begin_optional_field("layer")) {
        read_layer_scan(ar, nested);
        if (!ar.has_failed()) ar.end_field("layer");
      }
      // Only a voxel nested layer replaces the scan; any other leaves it at not_set with version
      // 0. The return skips the parse below, which the recursion has already done.
      if (!ar.has_failed() && nested.layerType == Layer_type::voxel) scan = nested;
      return;
    }
    default: {
      Dummy_store store;
      // Only here does version_text also go into the scan; the building and voxel case keeps it
      // local.
      required(ar, "store", store);
      scan.version_text = store.version;
      version_text = store.version;
      break;
    }
  }
  if (ar.has_failed()) return;
  // Sets 0 on a text that does not parse, so a caller can refuse the version by that value.
  if (!parse_i3s_version(version_text, scan.version)) scan.version = 0;
}

}  // namespace

void read_layer_scan(utl::Archive_in& ar, Layer_scan& scan) {
  if (ar.has_failed()) return;
  ar.begin_object(Layer_scan::k_object_name);
  if (ar.has_failed()) return;
  read_layer_scan_members(ar, scan);
  if (ar.has_failed()) return;
  ar.end_object(Layer_scan::k_object_name);
}

bool parse_layer_scan(utl::Json_reader& reader, Layer_scan& scan, utl::Tracker_arg trk, std::string_view path) {
  reader.errors.clear();
  reader.used = true;
  read_layer_scan(reader.archive, scan);
  return finish_parse(reader, trk, path);
}

}  // namespace quarn::i3s
