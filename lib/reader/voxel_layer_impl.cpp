/*
 * Reads a voxel layer document and answers the layer properties and extent from it. load_document
 * tries the bare layer form first; only when that fails does it reread the same document as a
 * layer model. That second attempt collects its messages in a private tracker, so nothing from it
 * is posted until its outcome is known.
 */
#include "reader/voxel_layer_impl.h"

#include "reader/resource_fetch.h"
#include "resources/context.h"
#include "utl/message_ids.h"
#include "utl/messages.h"

namespace quarn::i3s {
namespace {

std::pair<double, double> dimension_range(const Vxl_dimension_desc& d) {
  const std::vector<double>& values = d.irregularSpacing.values;
  // Irregular spacing is used only when it lists exactly size values: size 3 with {0, 2, 7} gives
  // 0 to 7. Otherwise the range is offset to offset + (size - 1) * scale, so offset 10, scale 2,
  // size 5 gives 10 to 18.
  if (d.size != 0 && values.size() == static_cast<uint64_t>(static_cast<uint32_t>(d.size)))
    return {values.front(), values.back()};
  const double first = d.regularSpacing.offset;
  return {first, first + (static_cast<double>(d.size) - 1.0) * d.regularSpacing.scale};
}

}  // namespace

Voxel_layer_impl::Voxel_layer_impl(const Resource_uid& layer_id, std::string root_path,
                                   std::shared_ptr<Context> context, int32_t source)
    : Layer_resource_base(layer_id, std::move(root_path), std::move(context), source) {}

bool Voxel_layer_impl::load_document(utl::Json_reader& reader, const Layer_scan&) {
  if (reader.archive.has_failed()) return false;
  // A reader already consumed by an earlier pass is rewound first.
  if (reader.used) reader.rewind();
  utl::Basic_tracker* trk = context_tracker(context_.get());
  const std::string path = get_path();

  Vxl_layer_desc layer;
  read_vxl_layer_desc(reader.archive, layer);
  reader.used = true;
  if (!reader.archive.has_failed()) {
    std::vector<utl::Archive_error> problems;
    // The bare form's tolerated problems are posted as warnings, and model_ becomes a model
    // holding only this layer.
    reader.archive.take_errors(problems);
    for (const utl::Archive_error& p : problems)
      utl::report_warning2(trk, msg::IDS_I3S_JSON_PARSING_ERROR, path, p.text);
    model_ = Vxl_layer_model_desc{};
    model_.layer = std::move(layer);
    return true;
  }
  // The bare form's failure matters only when the model form fails too: a model document is
  // expected to fail the bare form. The same parsed document is read again from its root, with
  // the bare form's failure forgotten.
  const std::string bare_error = reader.archive.get_error_text();
  reader.restart();
  auto silent = utl::make_log_tracker();
  Vxl_layer_model_desc model;
  if (parse_vxl_layer_model_desc(reader, model, silent, path)) {
    // After the model form succeeds its messages are reposted, all as warnings.
    for (const utl::Tracker_message& m : silent->messages())
      if (trk) trk->log(utl::k_level_warning, m.id, m.arguments.size(), m.arguments.data());
    model_ = std::move(model);
    return true;
  }
  utl::report_json_parse_error(trk, path, bare_error);
  // The model form's last message is its failure; the ones before it were tolerated.
  const auto& messages = silent->messages();
  for (size_t i = 0; trk && i < messages.size(); ++i) {
    const int32_t level = i + 1 == messages.size() ? utl::k_level_error : utl::k_level_warning;
    trk->log(level, messages[i].id, messages[i].arguments.size(), messages[i].arguments.data());
  }
  return false;
}

Layer_properties Voxel_layer_impl::get_properties() const {
  Layer_properties p;
  p.layer_type = model_.layer.layerType;
  p.name = model_.layer.name;
  p.spatial_reference = model_.layer.spatialReference;
  p.normal_reference_frame = Normal_reference_frame::not_set;
  return p;
}

Layer_extent Voxel_layer_impl::get_extent() const {
  if (model_.layer.volumes.empty()) return {};
  const auto& dims = model_.layer.volumes.front().dimensions;
  // Reads dimensions 0 to 3, so the first volume must hold at least four.
  const auto x = dimension_range(dims[0]);
  const auto y = dimension_range(dims[1]);
  auto z = dimension_range(dims[2]);
  // A fourth dimension without a third gives a zero z range.
  if (dims[3].size > 0 && dims[2].size <= 0) z = {0.0, 0.0};
  return {x.first, y.first, z.first, x.second, y.second, z.second};
}

}  // namespace quarn::i3s
