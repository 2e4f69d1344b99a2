#pragma once
// What the simple, building and voxel layer readers share as resources: where their document
// lies, how its bytes become a loaded layer, and the members every reader is made with.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "reader/base_layer.h"
#include "reader/resource.h"
#include "reader/resource_loader_helper.h"
#include "utl/archive_in_json.h"

namespace quarn::i3s {

// `Derived` provides `bool load_document(utl::Json_reader&)` (false after posting why) and
// `bool is_loaded() const`; it derives from one Base_layer view and is owned by a shared pointer.
template <class Derived>
class Layer_resource_base : public Resource<Base_layer>, public std::enable_shared_from_this<Derived> {
 public:
  // One rule for every profile: a reader made for a sublayer looks below its own root.
  std::string get_path() const override { return build_layer_document_path(root_path_, source_); }
  std::shared_ptr<Base_layer> load(const std::string& bytes) override;
  std::shared_ptr<Base_layer> get() const override;
  const Resource_uid& get_uid() const override { return layer_id_; }
  uint32_t get_content_type() const override { return k_type_json; }
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

 protected:
  Layer_resource_base(const Resource_uid& layer_id, std::string root_path, std::shared_ptr<Context> context,
                      int32_t source)
      : layer_id_(layer_id), root_path_(std::move(root_path)), source_(source), context_(std::move(context)) {}

  Resource_uid layer_id_;
  std::string root_path_;
  int32_t source_;
  std::shared_ptr<Context> context_;
};

template <class Derived>
std::shared_ptr<Base_layer> Layer_resource_base<Derived>::get() const {
  if (!static_cast<const Derived*>(this)->is_loaded()) return nullptr;
  return std::const_pointer_cast<Derived>(this->shared_from_this());
}

template <class Derived>
std::shared_ptr<Base_layer> Layer_resource_base<Derived>::load(const std::string& bytes) {
  if (auto loaded = get()) return loaded;
  utl::Json_reader reader(bytes, 0);
  if (!check_json_parsed(reader, context_tracker(context_.get()), get_path())) return nullptr;
  if (!static_cast<Derived*>(this)->load_document(reader)) return nullptr;
  // Not get(): a voxel document without volumes loads, yet does not count as loaded.
  return this->shared_from_this();
}

}  // namespace quarn::i3s
