#pragma once
// The legacy shared resource (materials and textures of an older node) and the legacy feature
// document as resources. Their documents are read by the legacy node reader; here they are named
// and made.
#include <cstdint>
#include <memory>
#include <string>

#include "model/legacy_feature_desc.h"
#include "model/legacy_shared_resource_desc.h"
#include "reader/node.h"
#include "reader/resource.h"
#include "utl/tracker.h"

namespace quarn::i3s {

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
  // `node` (may be null) receives the parsed description as its user data once loaded.
  Legacy_shared_resource_impl(const Resource_uid& parent, std::string path, std::shared_ptr<utl::Basic_tracker> tracker,
                              uint32_t version, std::shared_ptr<Node> node)
      : tracker_(std::move(tracker)),
        version_(version),
        node_(std::move(node)),
        path_(std::move(path)),
        uid_(make_resource_uid(parent, path_)) {}

  std::string get_path() const override { return path_; }
  // Shared resource documents are not read yet: no load succeeds.
  std::shared_ptr<Shared_resource> load(const std::string&) override { return nullptr; }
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

}  // namespace quarn::i3s
