/*
 * Reads a building scene layer. load_document parses the layer document once into document_ and
 * records the scanned version, and every getter then answers from that parsed copy. Sublayers are
 * reported by a depth-first walk over the nested descriptions. A sublayer reader is built only on
 * request, by the maker the factory handed in, under the root path plus "/sublayers/<id>". Filters
 * and their blocks are copied out by index after bounds checks.
 */
#include "reader/building_layer_impl.h"

#include "reader/detail/decimal.h"
#include "reader/resource_fetch.h"
#include "reader/stats_resource_impl.h"
#include "utl/path.h"

namespace quarn::i3s {
namespace {

Bsl_sublayer_brief brief_of(const Bsl_sublayer_desc& d) {
  // Only the direct children's ids are listed, in document order; grandchildren show up when the
  // walk reaches them.
  Bsl_sublayer_brief b{static_cast<const Bsl_sublayer_entry&>(d), {}};
  for (const Bsl_sublayer_desc& child : d.sublayers) b.sublayer_ids.push_back(child.id);
  return b;
}

// The document bounds its nesting depth, so this recursion is bounded too.
bool walk_sublayers(const std::vector<Bsl_sublayer_desc>& list, int32_t parent, const Sublayer_callback& callback) {
  for (const Bsl_sublayer_desc& d : list) {
    // The callback sees a sublayer before its own sublayers are walked, so a parent always comes
    // before its children. A false from the callback or from any deeper level ends the whole walk.
    if (!callback(brief_of(d), parent)) return false;
    if (!walk_sublayers(d.sublayers, d.id, callback)) return false;
  }
  return true;
}

}  // namespace

Building_layer_impl::Building_layer_impl(const Resource_uid& layer_id, std::string root_path,
                                         std::shared_ptr<Context> context, int32_t source,
                                         Sublayer_maker make_sublayer)
    : Layer_resource_base(layer_id, std::move(root_path), std::move(context), source),
      make_sublayer_(make_sublayer) {}

bool Building_layer_impl::load_document(utl::Json_reader& reader, const Layer_scan& scan) {
  if (reader.archive.has_failed()) return false;
  // A reader that was used already is rewound so that parsing starts at the document's beginning.
  if (reader.used) reader.rewind();
  Bsl_layer_desc document;
  if (!parse_bsl_layer_desc(reader, document, context_tracker(context_.get()), get_path())) return false;
  // document_ is replaced only after a full parse, so a failed load leaves the earlier document
  // and loaded_ as they were.
  document_ = std::move(document);
  version_ = scan.version;
  loaded_ = true;
  return true;
}

Layer_properties Building_layer_impl::get_properties() const {
  Layer_properties p;
  p.layer_type = document_.layerType;
  p.name = document_.name;
  p.description = document_.description;
  p.copyright_text = document_.copyright;
  const Spatial_reference_desc& s = document_.spatialReference;
  // Negative ids and an empty wkt mean the layer gives no spatial reference of its own; the full
  // extent's is used instead.
  const bool unset = s.wkid < 0 && s.latestWkid < 0 && s.wkt.empty();
  p.spatial_reference = unset ? document_.fullExtent.spatialReference : s;
  p.normal_reference_frame = Normal_reference_frame::not_set;
  p.capabilities = document_.capabilities;
  return p;
}

Layer_extent Building_layer_impl::get_extent() const {
  const Full_extent_desc& f = document_.fullExtent;
  return {f.xmin, f.ymin, f.zmin, f.xmax, f.ymax, f.zmax};
}

std::shared_ptr<Resource<const Bsl_stats_summary>> Building_layer_impl::get_statistics_summary() const {
  std::string path = utl::join_path(root_path_, document_.statisticsHRef);
  utl::normalize_path(path);
  return std::make_shared<Bsl_stats_summary_impl>(path, make_resource_uid(layer_id_, path));
}

bool Building_layer_impl::for_each_sublayer(const Sublayer_callback& callback) const {
  // An empty callback counts as a failed walk, not an empty one.
  if (!callback) return false;
  return walk_sublayers(document_.sublayers, -1, callback);
}

std::shared_ptr<Layer_resource> Building_layer_impl::get_sublayer(int32_t id, Layer_type type) const {
  // For example, root "a/b" and id 12 give "a/b/sublayers/12". Without a maker the result is null.
  std::string root = root_path_ + "/sublayers/" + detail::decimal(id);
  utl::normalize_path(root);
  return make_sublayer_ ? make_sublayer_(type, layer_id_, root, source_, context_) : nullptr;
}

bool Building_layer_impl::get_default_filter(int32_t* index) const {
  // The scan runs in document order, so the lowest default index wins. A null `index` still tells
  // whether a default exists.
  for (size_t i = 0; i < document_.filters.size(); ++i) {
    if (!document_.filters[i].isDefaultFilter) continue;
    if (index) *index = static_cast<int32_t>(i);
    return true;
  }
  return false;
}

bool Building_layer_impl::get_filter(uint32_t index, Bsl_filter_brief* out) const {
  // On a false result `out` is left untouched.
  if (index >= document_.filters.size() || !out) return false;
  const Bsl_filter_desc& f = document_.filters[index];
  out->id = f.id;
  out->name = f.name;
  out->description = f.description;
  out->block_count = static_cast<int32_t>(f.filterBlocks.size());
  return true;
}

bool Building_layer_impl::get_filter_block(uint32_t filter, uint32_t block, Bsl_filter_block_brief* out) const {
  if (filter >= document_.filters.size() || !out) return false;
  const std::vector<Bsl_filter_block_desc>& blocks = document_.filters[filter].filterBlocks;
  if (block >= blocks.size()) return false;
  out->title = blocks[block].title;
  out->filterExpression = blocks[block].filterExpression;
  out->mode_type = blocks[block].filterMode.type;
  return true;
}

}  // namespace quarn::i3s
