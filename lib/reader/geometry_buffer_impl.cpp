/*
 * Holds one node's geometry as a loadable resource. The node builds it with a decode kind, an
 * origin, a box and a buffer choice, and load receives the fetched bytes. load_buffer classifies
 * the box against the layer's clip region, decodes through the context's codecs, then clips the
 * mesh or empties it. mesh_ and clip_state_ are what a load leaves behind: get, get_mesh and
 * get_clip_state report them, and get answers null until a mesh is held.
 */
#include "reader/geometry_buffer_impl.h"

#include "reader/node.h"
#include "reader/resource_fetch.h"
#include "resources/context.h"
#include "resources/legacy_geometry_buffer.h"
#include "resources/mesh_buffer_impl.h"
#include "resources/point_features.h"
#include "utl/message_ids.h"

namespace quarn::i3s {

Geometry_buffer_impl::Geometry_buffer_impl(const Resource_uid& parent, int32_t kind,
                                           std::shared_ptr<const Node_layer> layer, const utl::Vec3d& origin,
                                           const Obb_abs& bounds, std::string path, bool features_expected,
                                           const Geometry_buffer_choice& choice)
    : layer_(std::move(layer)),
      origin_(origin),
      bounds_(bounds),
      path_(std::move(path)),
      uid_(make_resource_uid(parent, path_)),
      kind_(kind),
      features_expected_(features_expected),
      choice_(choice) {}

// Hands out this object as its Geometry_buffer side once a mesh is held; shared_from_this needs
// the object to be owned by a shared_ptr.
std::shared_ptr<Geometry_buffer> Geometry_buffer_impl::get() const {
  if (!mesh_) return nullptr;
  return std::const_pointer_cast<Geometry_buffer_impl>(shared_from_this());
}

uint32_t Geometry_buffer_impl::get_content_type() const {
  // A Point layer's geometry is JSON point features unless its buffer choice is Draco; every other
  // case is binary.
  if (layer_->get_layer_type() == Layer_type::point && choice_.kind != k_decode_draco) return k_type_json;
  return k_type_bin;
}

uint32_t Geometry_buffer_impl::get_accepted_encodings() const {
  // Point cloud geometry is accepted only in the pccxyz encoding; all other layers take it plain
  // or gzipped.
  if (layer_->get_layer_type() == Layer_type::point_cloud) return k_encoding_pccxyz;
  return k_encoding_none | k_encoding_gz;
}

utl::Buffer_view<const char> Geometry_buffer_impl::get_legacy_buffer(int32_t* attribute_bits) const {
  // The bits are cleared first, so a caller sees 0 when there is no mesh or the encoder writes
  // none.
  if (attribute_bits) *attribute_bits = 0;
  if (!mesh_) return {};
  return encode_legacy_geometry_buffer(*mesh_, attribute_bits);
}

std::shared_ptr<Mesh_abstract> Geometry_buffer_impl::decode_draco(const std::string& bytes) const {
  const std::shared_ptr<Context> context = layer_->get_context();
  utl::Basic_tracker* trk = context_tracker(context.get());
  const utl::Buffer_view<const char> view =
      utl::make_buffer_wrapping(bytes.data(), static_cast<int64_t>(bytes.size()));
  std::shared_ptr<Mesh_abstract> mesh = context->decode_draco_geometry(origin_, view);
  // A failed Draco decode is reported with the path and "-1", and the null result makes the load
  // fail.
  if (!mesh) {
    utl::report_warning2(trk, msg::IDS_I3S_DRACO_DECODE_ERROR, path_, "-1");
    return nullptr;
  }
  // Compares the attribute bits the decoded mesh carries with those the choice declares; a
  // difference only warns. Example: declared 0b0111 and found 0b1011 give 0b0100 as missing and
  // 0b1000 as unexpected.
  const int32_t found = mesh->get_attribute_flags(), declared = choice_.attribute_bits;
  if (declared & ~found)
    utl::report_warning2(trk, msg::IDS_I3S_MISSING_ATTRIBUTE_IN_COMPRESSED_GEOMETRY, path_,
                         attribute_bits_to_text(declared & ~found));
  if (found & ~declared)
    utl::report_warning2(trk, msg::IDS_I3S_UNEXPECTED_ATTRIBUTE_IN_COMPRESSED_GEOMETRY, path_,
                         attribute_bits_to_text(found & ~declared));
  // A Point layer's mesh is marked as a point set, as empty_mesh does for the same layers.
  if (layer_->get_layer_type() == Layer_type::point) mesh->set_geometry_kind(k_geometry_points);
  return mesh;
}

std::shared_ptr<Mesh_abstract> Geometry_buffer_impl::decode(const std::string& bytes) const {
  const std::shared_ptr<Context> context = layer_->get_context();
  utl::Basic_tracker* trk = context_tracker(context.get());
  // An unknown kind, or Draco or LEPCC when the context lacks that codec, gives null with no
  // message.
  switch (kind_) {
    case k_decode_legacy: {
      // The mesh shares the decoded arrays with this block, so it gets bytes of its own.
      const utl::Buffer_view<const char> view =
          utl::make_buffer_copy(bytes.data(), static_cast<int64_t>(bytes.size()));
      Mesh_data data;
      if (!decode_legacy_geometry_buffer(view, features_expected_, choice_.attribute_bits, path_, data,
                                         layer_->default_geometry_schema(), trk))
        return nullptr;
      // The origin is set on the decoded data before the mesh is built from it.
      data.origin = origin_;
      return make_mesh_from_data(data);
    }
    case k_decode_point_features:
      return read_point_features_as_mesh(origin_, bytes, path_, trk);
    case k_decode_draco:
      if (!context || !context->decode_draco_geometry) return nullptr;
      return decode_draco(bytes);
    case k_decode_lepcc: {
      if (!context || !context->decode_lepcc_xyz) return nullptr;
      const utl::Buffer_view<const char> view =
          utl::make_buffer_wrapping(bytes.data(), static_cast<int64_t>(bytes.size()));
      std::shared_ptr<Mesh_abstract> mesh = context->decode_lepcc_xyz(origin_, view);
      if (!mesh) utl::report_warning2(trk, msg::IDS_I3S_LEPCC_DECODE_ERROR, path_, "-1");
      return mesh;
    }
    default:
      return nullptr;
  }
}

std::shared_ptr<Geometry_buffer> Geometry_buffer_impl::load_buffer(const std::string& bytes) {
  // Clipping runs only when the layer holds a clip region, which no command sets. The node's box
  // is classified before decoding, so that a node wholly in a removed area is never decoded; a
  // state stored under the region's current geometry is reused.
  const std::shared_ptr<XY_clip_region> region = layer_->get_clip_region();
  const Clip_classification c = region ? region->classify_bounds(bounds_, clip_state_) : Clip_classification{};
  // A node that is wholly removed is never decoded; its state keeps the region id the
  // classification returned.
  if (c.code == k_clip_removed) {
    mesh_ = empty_mesh();
    clip_state_ = {c.region_id, k_clip_removed};
    return get();
  }
  mesh_ = decode(bytes);
  // A failed decode leaves mesh_ null, so the resource reads as not loaded, and clip_state_ keeps
  // its earlier value.
  if (!mesh_) return nullptr;
  clip_state_ = {c.region_id, k_clip_unchanged};
  // Only the to-clip and no-region codes go on; with no region, or any other code, the decoded
  // mesh stays with the unchanged state set just above.
  if (!region || (c.code != k_clip_to_clip && c.code != k_clip_no_region)) return get();
  if (layer_->get_layer_type() == Layer_type::point_cloud) {
    // A point cloud's attributes are stored per point beside its geometry, where clipping cannot
    // follow the points it would remove: only whole nodes are removed there.
    if (c.code == k_clip_no_region) clip_state_ = {{}, k_clip_no_region};
    return get();
  }
  // The state names the geometry that clipped, should another have been published meanwhile.
  clip_state_ = region->clip_mesh(mesh_);
  // A mesh that clipping removes wholly is replaced by an empty one, so get still answers non-null
  // and the node counts as loaded.
  if (clip_state_.status == k_clip_removed) mesh_ = empty_mesh();
  return get();
}

std::shared_ptr<Mesh_abstract> Geometry_buffer_impl::empty_mesh() const {
  auto mesh = std::make_shared<Mesh_buffer_impl>();
  // A Point layer's empty mesh keeps the points kind, matching what decode_draco sets.
  if (layer_->get_layer_type() == Layer_type::point) mesh->set_geometry_kind(k_geometry_points);
  return mesh;
}

}  // namespace quarn::i3s
