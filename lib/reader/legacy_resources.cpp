/*
 * Loads the two legacy per-node JSON documents, the shared resource and the features. Each load
 * returns the cached result when already valid. Otherwise it parses, marks itself valid and pushes
 * the description to its node if one was given.
 */
#include "reader/legacy_resources.h"

#include "reader/node_legacy_impl.h"
#include "reader/resource_fetch.h"
#include "utl/archive_in_json.h"
#include "utl/message_ids.h"

namespace quarn::i3s {

std::shared_ptr<Shared_resource> Legacy_shared_resource_impl::load(const std::string& bytes) {
  if (auto loaded = get()) return loaded;
  auto desc = std::make_shared<Legacy_shared_desc>();
  if (!parse_legacy_shared_desc(bytes, *desc, tracker_, path_, version_)) return nullptr;
  const bool vertex_regions = desc->material.params.vertexRegions;
  // The material's vertexRegions wins: atlas true with vertexRegions false warns with "1", "0" and
  // sets atlas to false.
  if (desc->texture.atlas != vertex_regions) {
    utl::log_warning3(tracker_, msg::IDS_I3S_TEX_ATLAS_VERTEX_REGION_MISMATCH, path_, desc->texture.atlas ? "1" : "0",
                      vertex_regions ? "1" : "0");
    desc->texture.atlas = vertex_regions;
  }
  this->desc = desc;
  valid = true;
  if (node_) node_->set_legacy_shared(desc);
  return get();
}

Legacy_feature_resource_impl::Legacy_feature_resource_impl(const Resource_uid& parent, std::string path,
                                                           std::shared_ptr<utl::Basic_tracker> tracker,
                                                           std::shared_ptr<Node_legacy_impl> node)
    : tracker_(std::move(tracker)), node_(std::move(node)), path_(std::move(path)), uid_(make_resource_uid(parent, path_)) {}

std::shared_ptr<Feature_resource> Legacy_feature_resource_impl::load(const std::string& bytes) {
  if (auto loaded = get()) return loaded;
  desc = std::make_shared<Legacy_feature_desc>();
  // Without a node the reader gets version 0.
  utl::Json_reader reader(bytes, node_ ? node_->layer()->get_version() : 0);
  if (!check_json_parsed(reader, tracker_.get(), path_)) return nullptr;
  if (!parse_legacy_feature_desc(reader, *desc, tracker_, path_)) return nullptr;
  // valid is set only after both checks pass, so get() stays null on any failure and a later load
  // parses again.
  valid = true;
  if (node_) node_->set_features(desc);
  return get();
}

}  // namespace quarn::i3s
