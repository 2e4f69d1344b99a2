#pragma once
// The node tree as every traversal and visitor sees it: a page holds nodes by index; a node
// tells its id, bounds, children, counts and level-of-detail threshold, and makes the (unloaded)
// resources of its content on request.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/enums.h"
#include "model/legacy_shared_resource_desc.h"
#include "model/node_page_desc.h"
#include "reader/clip_region.h"
#include "reader/resource.h"

namespace quarn::i3s {

class Node;
class Geometry_buffer;
class Attribute_buffer;
struct Texture_buffer;
struct Shared_resource;
struct Feature_resource;
struct Material_content;

class Node_page {
 public:
  virtual ~Node_page() = default;
  virtual size_t get_node_count() const = 0;
  // Null when the index or the node is invalid (the page posted why).
  virtual std::shared_ptr<Node> get_node(int32_t index, std::shared_ptr<void> user_data = nullptr) const = 0;
};

// Decode kinds of Node::get_geometry.
inline constexpr int32_t k_decode_legacy = 1;
inline constexpr int32_t k_decode_point_features = 2;
inline constexpr int32_t k_decode_draco = 4;
inline constexpr int32_t k_decode_lepcc = 8;

// Counts of Node::get_count.
inline constexpr int32_t k_count_vertices = 0;
inline constexpr int32_t k_count_features = 1;
inline constexpr int32_t k_count_texel_hint = 2;
inline constexpr int32_t k_count_texture_bytes = 3;

struct Clip_answer {
  bool changed = false;
  int32_t status = k_clip_unchanged;
};

// "variant" arguments select an alternative form of a resource; only 0 exists, others give null.
class Node {
 public:
  virtual ~Node() = default;
  virtual std::string get_id() const = 0;
  virtual Clip_answer get_clip_state(const Clip_state& previous) const = 0;
  // `kind` (may be null): 1 the box comes from the document, 0 it was made from the sphere.
  virtual Obb_abs get_bounding_volume(int32_t* kind = nullptr) const = 0;
  virtual void get_child_ids(std::vector<std::string>& ids) const = 0;
  virtual size_t get_child_count() const = 0;
  virtual bool get_count(int32_t kind, int32_t& out) const = 0;
  // The node's bounding record; its first three doubles are the mesh origin.
  virtual const double* get_bounding_volume_ref() const = 0;
  // `metric` receives the metric of `value`; `wanted` = Lod_metric_type::not_set takes any.
  virtual bool get_lod_threshold(double& value, Lod_metric_type& metric, Lod_metric_type wanted) const = 0;
  virtual bool has_mesh() const = 0;
  virtual std::shared_ptr<Resource<Geometry_buffer>> get_geometry(int32_t decode_kinds, int32_t variant) const = 0;
  virtual std::shared_ptr<Resource<Attribute_buffer>> get_attribute(int32_t index, int32_t variant,
                                                                    bool size_problems_as_warnings) const = 0;
  virtual std::shared_ptr<Resource<Texture_buffer>> get_texture(int32_t role, int32_t format_bits, int32_t decode_flags,
                                                                int32_t* format, bool* flag, int32_t variant) const = 0;
  virtual std::shared_ptr<Resource<const Node_page>> get_child(int32_t i, int32_t& index_in_page) const = 0;
  virtual std::shared_ptr<Resource<Shared_resource>> get_shared_resource() const = 0;
  virtual std::shared_ptr<Resource<Feature_resource>> get_feature_resource() const = 0;
  // False when the node has no material (or `variant` is not 0).
  virtual bool get_material(Material_content& out, int32_t variant) const = 0;
  // One opaque slot for a visitor's own data; the readers never look into it.
  virtual void set_user_data(std::shared_ptr<void> data) = 0;
  virtual std::shared_ptr<void> get_user_data() const = 0;
  // The node's legacy shared description, attached by its shared resource when that loads: legacy
  // nodes take their material and texture lookups from it, paged nodes their atlas check. Kept
  // apart from the user data so that neither can be mistaken for the other.
  virtual void set_legacy_shared(std::shared_ptr<const Legacy_shared_desc> shared) = 0;
  virtual std::shared_ptr<const Legacy_shared_desc> get_legacy_shared() const = 0;
};

}  // namespace quarn::i3s
