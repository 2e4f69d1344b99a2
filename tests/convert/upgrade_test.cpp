// What the upgraders do to every source node: its threshold in maxScreenThresholdSQ, and the
// material factors the writer writes.
#include <gtest/gtest.h>

#include "convert/upgrade_support.h"

namespace quarn::i3s {
namespace {

// A node that answers a fixed threshold and material, nothing else.
class Fake_node final : public Node {
 public:
  bool has_threshold = true;
  double value = 0.0;
  Lod_metric_type metric = Lod_metric_type::not_set;
  std::optional<Material_content> material;

  std::string get_id() const override { return "7"; }
  Clip_answer get_clip_state(const Clip_state&) const override { return {}; }
  Obb_abs get_bounding_volume(int32_t*) const override { return {}; }
  void get_child_ids(std::vector<std::string>&) const override {}
  size_t get_child_count() const override { return 0; }
  bool get_count(int32_t, int32_t&) const override { return false; }
  const double* get_bounding_volume_ref() const override { return nullptr; }
  bool get_lod_threshold(double& v, Lod_metric_type& m, Lod_metric_type) const override {
    if (!has_threshold) return false;
    if (metric != Lod_metric_type::not_set) {
      v = value;
      m = metric;
    }
    return true;
  }
  bool has_mesh() const override { return false; }
  std::shared_ptr<Resource<Geometry_buffer>> get_geometry(int32_t, int32_t) const override { return nullptr; }
  std::shared_ptr<Resource<Attribute_buffer>> get_attribute(int32_t, int32_t, bool) const override { return nullptr; }
  std::shared_ptr<Resource<Texture_buffer>> get_texture(int32_t, int32_t, int32_t, int32_t*, bool*, int32_t) const override {
    return nullptr;
  }
  std::shared_ptr<Resource<const Node_page>> get_child(int32_t, int32_t&) const override { return nullptr; }
  std::shared_ptr<Resource<Shared_resource>> get_shared_resource() const override { return nullptr; }
  std::shared_ptr<Resource<Feature_resource>> get_feature_resource() const override { return nullptr; }
  bool get_material(Material_content& out, int32_t) const override {
    if (!material) return false;
    out = *material;
    return true;
  }
  void set_user_data(std::shared_ptr<void>) override {}
  std::shared_ptr<void> get_user_data() const override { return nullptr; }
  void set_legacy_shared(std::shared_ptr<const Legacy_shared_desc>) override {}
  std::shared_ptr<const Legacy_shared_desc> get_legacy_shared() const override { return nullptr; }
};

TEST(Upgrade, thresholds_become_max_screen_threshold_sq_or_the_node_is_refused) {
  struct Case {
    bool has_threshold;
    Lod_metric_type metric;
    double value;
    bool ok;
    double expected;
  };
  const Case cases[] = {
      {true, Lod_metric_type::max_screen_threshold, 10.0, true, 78.5398175},
      {true, Lod_metric_type::max_screen_threshold_sq, 10.0, true, 10.0},
      {true, Lod_metric_type::not_set, 0.0, true, 0.0},  // a placeholder: no metric, value 0
      {true, Lod_metric_type::distance_range_from_default_camera, 10.0, false, 0.0},
      {true, Lod_metric_type::density_threshold, 10.0, false, 0.0},
      {true, Lod_metric_type::screen_space_relative, 10.0, false, 0.0},
      {false, Lod_metric_type::max_screen_threshold, 10.0, false, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.metric));
    Fake_node node;
    node.has_threshold = c.has_threshold;
    node.metric = c.metric;
    node.value = c.value;
    double v = -1.0;
    EXPECT_EQ(node_lod_threshold_sq(node, v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.expected);  // the factor is the double 0.785398175 exactly
    }
  }
}

TEST(Upgrade, the_source_material_factors_reach_the_writers_fields) {
  Fake_node node;
  Material_content loaded;
  set_output_factors(node, loaded);
  EXPECT_EQ(loaded.output_metallic_factor, 0.0f);  // no material: no metal
  Material_content source;
  source.base_color_factor = {0.5f, 0.25f, 0.125f, 1.0f};
  source.metallic_factor = 0.3f;
  source.roughness_factor = 0.6f;
  node.material = source;
  set_output_factors(node, loaded);
  EXPECT_EQ(loaded.output_color_factor, source.base_color_factor);
  EXPECT_EQ(loaded.output_metallic_factor, 0.3f);
  EXPECT_EQ(loaded.roughness_factor, 0.6f);
}

}  // namespace
}  // namespace quarn::i3s
