/*
 * Builds Draco geometry from flat per-corner arrays and encodes it into a caller-allocated block.
 * One template routine, `build`, fills either a triangle-soup mesh or a point cloud through two
 * adapters with the same start/add/set/add_metadata/finish/encode interface. It also attaches the
 * I3S metadata the decoder reads back: reciprocal position scales, feature ids split into 32-bit
 * words with optional anchors, and the uv-region tag. `encode` checks the input, runs `build`,
 * sets quantization and writes the bytes. `encode_draco_mesh` flattens a `Mesh_abstract` into
 * those arrays and picks mesh or point cloud from its geometry kind.
 */
#include "resources/draco_encoder.h"

#include <draco/compression/encode.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <draco/metadata/geometry_metadata.h>
#include <draco/point_cloud/point_cloud_builder.h>

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

namespace quarn::i3s {

namespace {

using draco::GeometryAttribute;

// Adapters that let one routine fill a triangle-soup mesh (three corners per face) or a point
// cloud (one value per point).
struct Mesh_target {
  draco::TriangleSoupMeshBuilder builder;
  // Face count given to start; set walks this many faces, so start must run before any attribute
  // is set.
  int64_t elements = 0;
  void start(int64_t faces) {
    elements = faces;
    builder.Start(static_cast<int>(faces));
  }
  int add(GeometryAttribute::Type type, int components, draco::DataType dt) {
    return builder.AddAttribute(type, static_cast<int8_t>(components), dt);
  }
  void set(int att, const char* base, size_t stride) {
    for (int64_t f = 0; f < elements; ++f) {
      // The corners of face f are entries 3f, 3f + 1 and 3f + 2 of the array, so with a stride of
      // 12 bytes face 2 starts at byte 72.
      const char* corner = base + static_cast<size_t>(3 * f) * stride;
      builder.SetAttributeValuesForFace(att, draco::FaceIndex(static_cast<uint32_t>(f)), corner, corner + stride,
                                        corner + 2 * stride);
    }
  }
  void add_metadata(int att, std::unique_ptr<draco::AttributeMetadata> m) { builder.AddAttributeMetadata(att, std::move(m)); }
  std::unique_ptr<draco::PointCloud> finish() { return builder.Finalize(); }
  draco::Status encode(draco::Encoder& e, const draco::PointCloud& g, draco::EncoderBuffer& out) {
    return e.EncodeMeshToBuffer(static_cast<const draco::Mesh&>(g), &out);
  }
};

// Same interface as Mesh_target, but each attribute has one value per point and elements counts
// points.
struct Points_target {
  draco::PointCloudBuilder builder;
  int64_t elements = 0;
  void start(int64_t points) {
    elements = points;
    builder.Start(static_cast<uint32_t>(points));
  }
  int add(GeometryAttribute::Type type, int components, draco::DataType dt) {
    return builder.AddAttribute(type, static_cast<int8_t>(components), dt);
  }
  void set(int att, const char* base, size_t stride) {
    for (int64_t i = 0; i < elements; ++i) {
      builder.SetAttributeValueForPoint(att, draco::PointIndex(static_cast<uint32_t>(i)), base + static_cast<size_t>(i) * stride);
    }
  }
  void add_metadata(int att, std::unique_ptr<draco::AttributeMetadata> m) { builder.AddAttributeMetadata(att, std::move(m)); }
  // The decoder orders points by feature itself; merging equal points would lose features.
  std::unique_ptr<draco::PointCloud> finish() { return builder.Finalize(false); }
  draco::Status encode(draco::Encoder& e, const draco::PointCloud& g, draco::EncoderBuffer& out) {
    return e.EncodePointCloudToBuffer(g, &out);
  }
};

// A scale of zero or one that is not finite is refused because build records its reciprocal for
// the decoder to multiply by.
bool usable_scale(double s) { return std::isfinite(s) && s != 0.0; }

// The feature index to store: the given one (each entry naming an id), the identity when there is
// one id per corner, or all zeros for a single id.
bool feature_index_of(const Draco_encode_input& in, int64_t corners, std::vector<uint32_t>& out) {
  out.resize(static_cast<size_t>(corners));
  for (int64_t i = 0; i < corners; ++i) {
    // A given index takes precedence over both fallbacks. The identity is tried before the
    // single-id case, so one id over one corner gives 0 either way. Six corners with six ids give
    // 0 to 5; six corners with two ids and no index fail.
    if (in.feature_index != nullptr) {
      if (in.feature_index[i] >= static_cast<uint64_t>(in.feature_count)) return false;
      out[i] = in.feature_index[i];
    } else if (in.feature_count >= corners) {
      out[i] = static_cast<uint32_t>(i);
    } else if (in.feature_count == 1) {
      out[i] = 0;
    } else {
      return false;
    }
  }
  return true;
}

bool feature_metadata(const Draco_encode_input& in, draco::AttributeMetadata& meta, Has_fids& width) {
  // The ids go into int32 arrays, so their count must fit an int32.
  if (in.feature_count > std::numeric_limits<int32_t>::max()) return false;
  std::vector<int32_t> low(static_cast<size_t>(in.feature_count)), high(low.size());
  width = Has_fids::low_words;
  for (size_t i = 0; i < low.size(); ++i) {
    const uint64_t id = in.feature_ids[i];
    if (id >= k_max_feature_id) return false;
    // Each id is split into its low and high 32-bit words, stored bit for bit as int32. For
    // example, 0x100000005 gives low 5 and high 1, which the decoder joins back; ids below 2^53
    // keep the high word below 2^21.
    low[i] = static_cast<int32_t>(static_cast<uint32_t>(id));
    high[i] = static_cast<int32_t>(static_cast<uint32_t>(id >> 32));
    if (high[i] != 0) width = Has_fids::high_words;
  }
  meta.AddEntryIntArray("i3s-feature-ids", low);
  // The high array is written only when some id needs it, so small ids travel as the low array
  // alone and report low_words.
  if (width == Has_fids::high_words) meta.AddEntryIntArray("i3s-feature-ids-high", high);
  if (in.anchor_count > 0) {
    std::vector<int32_t> fids(in.anchor_fid_indices, in.anchor_fid_indices + in.anchor_count);
    const auto* bytes = reinterpret_cast<const uint8_t*>(in.anchor_positions);
    meta.AddEntryIntArray("i3s-anchor-point-fid-indices", fids);
    // Anchor positions go in as raw bytes, 12 per anchor, which the decoder reads back in whole
    // triples.
    meta.AddEntryBinary("i3s-anchor-point-positions", std::vector<uint8_t>(bytes, bytes + in.anchor_count * 12));
  }
  // The mesh decoder finds the feature-index attribute among the generic ones by this tag.
  meta.AddEntryString("i3s-attribute-type", "feature-index");
  return true;
}

template <class Target>
std::unique_ptr<draco::PointCloud> build(Target& t, const Draco_encode_input& in, int64_t corners, Has_fids& width) {
  // Only the position attribute's id is checked, because it is required and its metadata slot is
  // used below.
  const int pos = t.add(GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
  if (pos < 0) return nullptr;
  t.set(pos, reinterpret_cast<const char*>(in.positions), sizeof(utl::Vec3f));
  if (in.normals) t.set(t.add(GeometryAttribute::NORMAL, 3, draco::DT_FLOAT32), reinterpret_cast<const char*>(in.normals), 12);
  if (in.uv0) t.set(t.add(GeometryAttribute::TEX_COORD, 2, draco::DT_FLOAT32), reinterpret_cast<const char*>(in.uv0), 8);
  if (in.colors) t.set(t.add(GeometryAttribute::COLOR, 4, draco::DT_UINT8), reinterpret_cast<const char*>(in.colors), 4);
  // -1 marks an attribute that was not added, which keeps its metadata from being attached below.
  int region = -1, feature = -1;
  if (in.uv_regions) {
    region = t.add(GeometryAttribute::GENERIC, 4, draco::DT_UINT16);
    t.set(region, reinterpret_cast<const char*>(in.uv_regions), 8);
  }
  std::unique_ptr<draco::AttributeMetadata> feature_meta;
  if (in.feature_count != 0) {
    std::vector<uint32_t> index;
    feature_meta = std::make_unique<draco::AttributeMetadata>();
    // The index and the id metadata are both checked before the feature attribute is added. A bad
    // index entry or an id of 2^53 or more returns null, with width possibly already set.
    if (!feature_index_of(in, corners, index) || !feature_metadata(in, *feature_meta, width)) return nullptr;
    feature = t.add(GeometryAttribute::GENERIC, 1, draco::DT_UINT32);
    t.set(feature, reinterpret_cast<const char*>(index.data()), 4);
  }
  // Metadata in the order scale, features, uv region.
  if (in.scale_x != 1.0 || in.scale_y != 1.0) {
    auto meta = std::make_unique<draco::AttributeMetadata>();
    // Positions arrive already multiplied by the scale and the decoder multiplies x and y by these
    // entries, so a scale of 4 is recorded as 0.25.
    meta->AddEntryDouble("i3s-scale_x", 1.0 / in.scale_x);
    meta->AddEntryDouble("i3s-scale_y", 1.0 / in.scale_y);
    t.add_metadata(pos, std::move(meta));
  }
  if (feature >= 0) t.add_metadata(feature, std::move(feature_meta));
  if (region >= 0) {
    auto meta = std::make_unique<draco::AttributeMetadata>();
    meta->AddEntryString("i3s-attribute-type", "uv-region");
    t.add_metadata(region, std::move(meta));
  }
  return t.finish();
}

template <class Target>
bool encode(int64_t elements, int64_t corners, const Draco_encode_input& in, Encoder_alloc allocate, char** block,
            int64_t* size, Has_fids& width) {
  // width stays none on every early failure and for geometry without features.
  width = Has_fids::none;
  // The library counts faces in int and points in uint32.
  if (elements < 1 || corners > in.corner_count || corners > std::numeric_limits<int32_t>::max() ||
      in.positions == nullptr || !usable_scale(in.scale_x) || !usable_scale(in.scale_y) ||
      (in.feature_count != 0 && in.feature_ids == nullptr) || in.feature_count < 0 ||
      (in.anchor_count > 0 && (in.anchor_fid_indices == nullptr || in.anchor_positions == nullptr))) {
    return false;
  }
  try {
    // A fresh builder per call; start fixes the element count before build sets any attribute.
    Target target;
    target.start(elements);
    std::unique_ptr<draco::PointCloud> geometry = build(target, in, corners, width);
    if (geometry == nullptr) return false;
    draco::Encoder encoder;
    // Zero or negative bits leave the library's default quantization for that attribute.
    if (in.position_bits > 0) encoder.SetAttributeQuantization(GeometryAttribute::POSITION, in.position_bits);
    if (in.normal_bits > 0) encoder.SetAttributeQuantization(GeometryAttribute::NORMAL, in.normal_bits);
    if (in.uv_bits > 0) encoder.SetAttributeQuantization(GeometryAttribute::TEX_COORD, in.uv_bits);
    // Encoding and decoding speed are both set to 3 on the library's 0 to 10 speed scale.
    encoder.SetSpeedOptions(3, 3);
    draco::EncoderBuffer buffer;
    if (!target.encode(encoder, *geometry, buffer).ok()) return false;
    const int64_t n = static_cast<int64_t>(buffer.size());
    *block = allocate(n);
    if (n > 0) std::memcpy(*block, buffer.data(), static_cast<size_t>(n));
    *size = n;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool draco_encode_mesh(int64_t face_count, const Draco_encode_input& in, Encoder_alloc allocate, char** block,
                       int64_t* size, Has_fids& width) {
  // Bounding faces by int32 max / 3 keeps the corner count 3f within the int32 limit encode
  // checks.
  if (face_count > std::numeric_limits<int32_t>::max() / 3) return false;
  return encode<Mesh_target>(face_count, face_count * 3, in, allocate, block, size, width);
}

bool draco_encode_points(int64_t point_count, const Draco_encode_input& in, Encoder_alloc allocate, char** block,
                         int64_t* size, Has_fids& width) {
  // One corner per point, so elements and corners are equal.
  return encode<Points_target>(point_count, point_count, in, allocate, block, size, width);
}

bool encode_draco_mesh(const Mesh_abstract& mesh, utl::Buffer_view<const char>* out, Has_fids& width, double scale_x,
                       double scale_y) {
  if (!usable_scale(scale_x) || !usable_scale(scale_y)) return false;
  const uint8_t identity_color[4] = {1, 1, 1, 1};
  // Only x and y are multiplied; z keeps a factor of 1.
  const utl::Buffer_view<utl::Vec3f> positions = deindex_positions_scaled(
      mesh.get_positions(), {static_cast<float>(scale_x), static_cast<float>(scale_y), 1.0f});
  const utl::Buffer_view<utl::Vec3f> normals = deindex_positions_scaled(mesh.get_normals(), {1, 1, 1});
  const utl::Buffer_view<utl::Vec2f> uv0 = deindex_uvs_scaled(mesh.get_uvs(), {1, 1});
  const utl::Buffer_view<uint32_t> colors = deindex_colors(mesh.get_colors(), identity_color);
  const utl::Buffer_view<utl::Uv_region> regions = deindex_uv_regions(mesh.get_uv_regions(), {1, 1, 1, 1});
  const Mesh_attribute<uint64_t>& features = mesh.get_feature_ids();
  // The positions set the corner count that every other array is checked against; an empty array
  // means the attribute is absent.
  const int64_t corners = positions.size;
  // Every per-corner array must cover exactly the corners the positions have.
  for (int64_t n : {normals.size, uv0.size, colors.size, regions.size, features.index.size}) {
    if (n != 0 && n != corners) return false;
  }
  Draco_encode_input in;
  in.corner_count = corners;
  in.feature_count = features.values.size;
  in.positions = positions.data;
  in.normals = normals.size ? normals.data : nullptr;
  in.uv0 = uv0.size ? uv0.data : nullptr;
  in.colors = colors.size ? colors.data : nullptr;
  in.uv_regions = regions.size ? regions.data : nullptr;
  in.feature_ids = features.values.data;
  // An empty index leaves feature_index_of its fallbacks: the identity or a single id.
  in.feature_index = features.index.size ? features.index.data : nullptr;
  in.position_bits = in.normal_bits = in.uv_bits = 20;
  in.scale_x = scale_x;
  in.scale_y = scale_y;
  char* block = nullptr;
  int64_t size = 0;
  // Any kind other than triangles is encoded as a point cloud with one point per corner; triangles
  // give corners / 3 faces.
  const bool ok = mesh.get_geometry_kind() != k_geometry_triangles
                      ? draco_encode_points(corners, in, utl::encoder_malloc, &block, &size, width)
                      : draco_encode_mesh(corners / 3, in, utl::encoder_malloc, &block, &size, width);
  if (!ok) return false;
  *out = utl::adopt_encoder_output(&block, size);
  return true;
}

}  // namespace quarn::i3s
