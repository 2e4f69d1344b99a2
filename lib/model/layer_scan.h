#pragma once
// The first look at a layer document: which kind of layer it describes and its I3S version,
// before the document is read in full by the descriptor of that kind.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/enums.h"
#include "utl/archive.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"

namespace quarn::i3s {

struct Layer_scan {
  static constexpr std::string_view k_object_name = "Layer_scan";
  Layer_type layerType = Layer_type::not_set;  // not_set: the document names no type
  std::string version_text;  // "store"."version" of the store-bearing types, else empty
  uint32_t version = 0;      // major << 8 | minor; 0 when absent or unparsable
  bool operator==(const Layer_scan&) const = default;
};

// Reads the scan's members inside the object "Layer_scan"; also the reader of the nested "layer"
// of a voxel layer model. The version sits at the top for Building and Voxel, in "store" for the
// other types, and in "layer" for a document without "layerType".
void read_layer_scan(utl::Archive_in& ar, Layer_scan& scan);

// Scans the document held by `reader`. False when it does not parse, names an unknown layer type,
// or lacks the version member its type needs; 7009 is then posted at Error naming `path`.
// A version text that does not parse is no error: the version is 0 and the caller refuses it.
bool parse_layer_scan(utl::Json_reader& reader, Layer_scan& scan, utl::Tracker_arg trk, std::string_view path);

}  // namespace quarn::i3s
