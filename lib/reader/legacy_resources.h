#pragma once
// The legacy shared resource (material and texture of an older node) and the legacy feature
// document, as resources. Each parses its document and hands it to its node.
#include <cstdint>
#include <memory>
#include <string>

#include "model/legacy_feature_desc.h"
#include "model/legacy_shared_resource_desc.h"
#include "reader/node.h"
#include "reader/resource.h"
#include "utl/tracker.h"

namespace quarn::i3s {

class Node_legacy_impl;

struct Shared_resource {
  bool valid = false;
  std::shared_ptr<Legacy_shared_desc> desc;
};

struct Feature_resource {
  bool valid = false;
  std::shared_ptr<Legacy_feature_desc> desc;
};

class Legacy_shared_resource_impl final : public Resource<Shared_resource>,
                                          public Shared_resource,
                                          public std::enable_shared_from_this<Legacy_shared_resource_impl> {
 public:
  // `node` (may be null) receives the parsed description once loaded.
  Legacy_shared_resource_impl(const Resource_uid& parent, std::string path, std::shared_ptr<utl::Basic_tracker> tracker,
                              uint32_t version, std::shared_ptr<Node> node)
      : tracker_(std::move(tracker)),
        version_(version),
        node_(std::move(node)),
        path_(std::move(path)),
        uid_(make_resource_uid(parent, path_)) {}

  std::string get_path() const override { return path_; }
  // Parses the document (once). Null after 7009; a texture atlas flag that disagrees with the
  // material's vertex regions warns (7048) and takes the material's value.
  std::shared_ptr<Shared_resource> load(const std::string& bytes) override;
  std::shared_ptr<Shared_resource> get() const override {
    if (!valid) return nullptr;
    return std::const_pointer_cast<Legacy_shared_resource_impl>(shared_from_this());
  }
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override { return k_type_json; }
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

  uint32_t version() const { return version_; }

 private:
  std::shared_ptr<utl::Basic_tracker> tracker_;
  uint32_t version_;
  std::shared_ptr<Node> node_;
  std::string path_;
  Resource_uid uid_;
};

class Legacy_feature_resource_impl final : public Resource<Feature_resource>,
                                           public Feature_resource,
                                           public std::enable_shared_from_this<Legacy_feature_resource_impl> {
 public:
  // `node` keeps the parsed document once loaded.
  Legacy_feature_resource_impl(const Resource_uid& parent, std::string path, std::shared_ptr<utl::Basic_tracker> tracker,
                               std::shared_ptr<Node_legacy_impl> node);

  std::string get_path() const override { return path_; }
  // Parses the document (once). Null after 7009.
  std::shared_ptr<Feature_resource> load(const std::string& bytes) override;
  std::shared_ptr<Feature_resource> get() const override {
    if (!valid) return nullptr;
    return std::const_pointer_cast<Legacy_feature_resource_impl>(shared_from_this());
  }
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override { return k_type_json; }
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

 private:
  std::shared_ptr<utl::Basic_tracker> tracker_;
  std::shared_ptr<Node_legacy_impl> node_;
  std::string path_;
  Resource_uid uid_;
};

}  // namespace quarn::i3s
