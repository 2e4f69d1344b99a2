#pragma once
// The geometry of one node as a resource: made by the node with the buffer and decode kind it
// chose, loaded by decoding the fetched bytes through the context's codecs.
#include <cstdint>
#include <memory>
#include <string>

#include "model/node_page_desc.h"
#include "reader/geometry_buffer.h"
#include "reader/node_layer.h"
#include "reader/resource.h"
#include "utl/vec.h"

namespace quarn::i3s {

class Geometry_buffer_impl final : public Resource<Geometry_buffer>,
                                   public Geometry_buffer,
                                   public std::enable_shared_from_this<Geometry_buffer_impl> {
 public:
  // `kind` is the decode kind (k_decode_*); `origin` the node's mesh origin (paged: box centre,
  // legacy: sphere centre); `features_expected` tells the legacy decoder to read feature ids.
  Geometry_buffer_impl(const Resource_uid& parent, int32_t kind, std::shared_ptr<const Node_layer> layer,
                       const utl::Vec3d& origin, const Obb_abs& bounds, std::string path, bool features_expected,
                       const Geometry_buffer_choice& choice);

  // Resource: loaded once a mesh is held.
  std::string get_path() const override { return path_; }
  std::shared_ptr<Geometry_buffer> load(const std::string& bytes) override { return load_buffer(bytes); }
  std::shared_ptr<Geometry_buffer> get() const override;
  const Resource_uid& get_uid() const override { return uid_; }
  // Binary; a Point layer's point feature document is JSON.
  uint32_t get_content_type() const override;
  uint32_t get_accepted_encodings() const override;

  // Geometry_buffer.
  std::shared_ptr<Mesh_abstract> get_mesh() const override { return mesh_; }
  int32_t get_kind() const override { return kind_; }
  utl::Buffer_view<const char> get_legacy_buffer(int32_t* attribute_bits) const override;
  Clip_state get_clip_state() const override { return clip_state_; }

  // Decodes `bytes` by kind (replacing any earlier mesh) and applies the layer's clip region, if
  // any: a node whose box lies in a removed area is not decoded and gets an empty mesh; one that
  // the region reaches is clipped (get_clip_state tells the outcome). Null after the decoder's
  // message (7026, 7039, 7009, 7044 or 7045), or silently when the context has no decoder for
  // the kind.
  std::shared_ptr<Geometry_buffer> load_buffer(const std::string& bytes);

  const Geometry_buffer_choice& choice() const { return choice_; }

 private:
  std::shared_ptr<Mesh_abstract> decode(const std::string& bytes) const;
  std::shared_ptr<Mesh_abstract> decode_draco(const std::string& bytes) const;
  // What a node's mesh becomes when clipping removed all of it; a Point layer's stays a point set.
  std::shared_ptr<Mesh_abstract> empty_mesh() const;

  std::shared_ptr<const Node_layer> layer_;
  utl::Vec3d origin_;
  Obb_abs bounds_;
  std::string path_;
  std::shared_ptr<Mesh_abstract> mesh_;
  Resource_uid uid_;
  int32_t kind_;
  bool features_expected_;
  Geometry_buffer_choice choice_;
  Clip_state clip_state_;
};

}  // namespace quarn::i3s
