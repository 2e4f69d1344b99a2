#pragma once
// What the readers know of a clip region. Regions are made and evaluated by the clipping
// library, which sits above the readers; the readers only store a region, tell it about the
// layer, and hand it on.
#include <cstdint>
#include <memory>

#include "model/node_page_desc.h"
#include "utl/md5.h"

namespace quarn::i3s {

class Mesh_abstract;

// Clip results kept per geometry buffer and answered per node.
inline constexpr int32_t k_clip_removed = 0;
inline constexpr int32_t k_clip_unchanged = 1;
inline constexpr int32_t k_clip_to_clip = 2;   // a node's bounds: its mesh must be clipped
inline constexpr int32_t k_clip_new_mesh = 2;  // a buffer's state: a clipped mesh replaced the decoded one
inline constexpr int32_t k_clip_no_region = 3;

struct Clip_state {
  utl::Md5_digest region_id{};
  int32_t status = k_clip_unchanged;
  bool operator==(const Clip_state&) const = default;
};

// What a node's bounds tell about its mesh: `code` is one of the k_clip_* results above
// (k_clip_to_clip: the mesh must be clipped); `changed` is false when the caller's stored state
// still holds.
struct Clip_classification {
  int32_t code = k_clip_unchanged;
  utl::Md5_digest region_id{};
  bool changed = false;
};

// Clipping of all layer types but IntegratedMesh.
inline constexpr int32_t k_clip_mode_feature = 3;

class XY_clip_region {
 public:
  virtual ~XY_clip_region() = default;
  // Coordinates are longitudes and latitudes in degrees.
  virtual void set_geographic(bool geographic) = 0;
  virtual void set_mode(int32_t mode) = 0;
  // Classifies a node's oriented box against the region's current geometry, reusing `previous`
  // when it was made with that geometry. No side effects; any thread may call it.
  virtual Clip_classification classify_bounds(const Obb_abs& node_obb, const Clip_state& previous) const = 0;
  // Clips a decoded node mesh (not null) by the region's current geometry and answers the
  // buffer's new state: k_clip_new_mesh with `mesh` replaced by the clipped mesh, k_clip_removed
  // when nothing remains (the caller replaces the mesh by an empty one), k_clip_unchanged, or
  // k_clip_no_region (zero id) when the region has no geometry. Any thread may call it.
  virtual Clip_state clip_mesh(std::shared_ptr<Mesh_abstract>& mesh) const = 0;
};

}  // namespace quarn::i3s
