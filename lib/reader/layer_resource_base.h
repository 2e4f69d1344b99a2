#pragma once
// What the simple, building and voxel layer readers share as resources: where their document
// lies, how its bytes become a loaded layer, and the members every reader is made with.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "model/layer_scan.h"
#include "reader/base_layer.h"
#include "reader/layer_document.h"
#include "reader/resource.h"
#include "reader/resource_fetch.h"
#include "utl/archive_in_json.h"

namespace quarn::i3s {

// A layer reader as the factory sees it: a resource of its layer that also loads from a
// document already parsed and checked, so that the text is parsed once.
class Layer_reader : public Resource<Base_layer> {
 public:
  // Loads the layer from `doc`, which passed read_layer_document. The layer, or null after
  // the reader posted why.
  virtual std::shared_ptr<Base_layer> load_parsed(Layer_document& doc) = 0;
};

// `Derived` provides `bool load_document(utl::Json_reader&, const Layer_scan&)` (false after
// posting why) and `bool is_loaded() const`; it derives from one Base_layer view and is owned by
// a shared pointer.
template <class Derived>
class Layer_resource_base : public Layer_reader, public std::enable_shared_from_this<Derived> {
 public:
  // One rule for every profile: a reader made for a sublayer looks below its own root.
  std::string get_path() const override { return build_layer_document_path(root_path_, source_); }
  std::shared_ptr<Base_layer> load(const std::string& bytes) override;
  std::shared_ptr<Base_layer> load_parsed(Layer_document& doc) override;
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
  Layer_document doc(bytes);
  if (!read_layer_document(doc, get_path(), context_.get())) return nullptr;
  return load_parsed(doc);
}

template <class Derived>
std::shared_ptr<Base_layer> Layer_resource_base<Derived>::load_parsed(Layer_document& doc) {
  if (!static_cast<Derived*>(this)->load_document(doc.reader, doc.scan)) return nullptr;
  // Not get(): a voxel document without volumes loads, yet does not count as loaded.
  return this->shared_from_this();
}

}  // namespace quarn::i3s
