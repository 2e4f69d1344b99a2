// libFuzzer target: the bytes are taken as a JSON document of every kind a layer holds, read the
// way the readers read it, and each document that reads is written back as the writer would.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/building_layer_desc.h"
#include "model/layer_desc.h"
#include "model/layer_scan.h"
#include "model/legacy_feature_desc.h"
#include "model/legacy_node_desc.h"
#include "model/legacy_shared_resource_desc.h"
#include "model/node_page_desc.h"
#include "model/statistics_desc.h"
#include "model/voxel_layer_desc.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"

namespace {

using namespace quarn;

constexpr std::string_view k_path = "fuzz.json";

// A failed reading leaves its archive failed, so each reading gets a document of its own, as in
// the readers.
template <class Desc, class Parse>
bool read_as(std::string_view json, uint32_t version, utl::Tracker_arg trk, Desc& desc, Parse parse) {
  utl::Json_reader reader(json, version);
  return parse(reader, desc, trk, k_path);
}

// The documents whose reading depends on the layer's version.
void read_versioned(std::string_view json, uint32_t version, utl::Tracker_arg trk) {
  i3s::Layer_desc layer;
  if (read_as(json, version, trk, layer, i3s::parse_layer_desc)) (void)i3s::layer_desc_to_json(layer);
  i3s::Node_page_desc_v17 page;
  if (read_as(json, version, trk, page, i3s::parse_node_page_desc_v17)) (void)i3s::node_page_desc_v17_to_json(page);
  i3s::Pcsl_node_page_desc pcsl_page;
  (void)read_as(json, version, trk, pcsl_page, i3s::parse_pcsl_node_page_desc);
  i3s::Legacy_node_desc node;
  if (read_as(json, version, trk, node, i3s::parse_legacy_node_desc)) (void)i3s::legacy_node_desc_to_json(node);
  i3s::Legacy_shared_desc shared;
  if (i3s::parse_legacy_shared_desc(json, shared, trk, k_path, version)) {
    (void)i3s::write_legacy_shared_desc_json(shared);
  }
}

void read_unversioned(std::string_view json, utl::Tracker_arg trk) {
  i3s::Bsl_layer_desc building;
  if (read_as(json, 0, trk, building, i3s::parse_bsl_layer_desc)) (void)i3s::bsl_layer_desc_to_json(building);
  {
    utl::Json_reader reader(json, 0x0300);
    i3s::Vxl_layer_desc voxel;
    i3s::read_vxl_layer_desc(reader.archive, voxel);
  }
  i3s::Vxl_layer_model_desc voxel_model;
  (void)read_as(json, 0x0300, trk, voxel_model, i3s::parse_vxl_layer_model_desc);
  i3s::Legacy_feature_desc features;
  if (read_as(json, 0, trk, features, i3s::parse_legacy_feature_desc)) {
    (void)i3s::legacy_feature_desc_to_json(features);
  }
  i3s::Stats_document stats;
  (void)read_as(json, 0, trk, stats, i3s::parse_stats_document);
  i3s::Bsl_stats_summary_desc summary;
  (void)read_as(json, 0, trk, summary, i3s::parse_bsl_stats_summary_desc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  auto trk = utl::make_log_tracker();
  utl::Json_reader reader(json, 0);
  i3s::Layer_scan scan;
  const bool scanned = i3s::parse_layer_scan(reader, scan, trk, k_path);
  // A text that does not parse fails every other reading the same way.
  if (reader.archive.has_failed() && reader.archive.failure_kind() == 0) return 0;
  read_unversioned(json, trk);
  read_versioned(json, scanned && scan.version != 0 ? scan.version : 0x0107, trk);
  if (!scanned || scan.version == 0) read_versioned(json, 0x0104, trk);
  return 0;
}
