#pragma once
// Small layer documents and a reading context with a tracker that keeps every message.
#include <memory>
#include <string>
#include <vector>

#include "reader/layer_factory.h"
#include "reader/resource_fetch.h"
#include "reader/resource_loader_helper.h"
#include "resources/context.h"
#include "utl/tracker.h"

namespace quarn::i3s::test {

struct Reading {
  std::shared_ptr<utl::Log_tracker> tracker = std::make_shared<utl::Log_tracker>();
  std::shared_ptr<Context> context;
  explicit Reading(int32_t texture_read_formats = 4, int32_t geometry_read_formats = 3);
  std::vector<int32_t> ids() const;
  // The first message with `id`, or null.
  const utl::Tracker_message* find(int32_t id) const;
};

// A loadable 3DObject layer document of `version` (store.version). `store_extra` and `top_extra`
// are members (with a leading comma) added to the store and to the document.
std::string object_document(const std::string& version, const std::string& store_extra = "",
                            const std::string& top_extra = "", const std::string& type = "3DObject");

// The layer made by create_layer from `json` as a package top layer (root "", file source).
std::shared_ptr<Layer_resource> make_layer(const Reading& r, const std::string& json, int32_t source = k_source_files);

}  // namespace quarn::i3s::test
