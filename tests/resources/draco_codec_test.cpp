#include <draco/compression/decode.h>
#include <draco/compression/encode.h>
#include <draco/core/varint_decoding.h>
#include <draco/mesh/triangle_soup_mesh_builder.h>
#include <draco/metadata/geometry_metadata.h>
#include <draco/point_cloud/point_cloud_builder.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "resources/draco_decoder.h"
#include "resources/draco_encoder.h"
#include "resources/mesh_buffer_impl.h"
#include "resources/mesh_fixtures.h"

namespace quarn::i3s {
namespace {

using utl::Uv_region;
using utl::Vec2f;
using utl::Vec3d;
using utl::Vec3f;
using test::view_of;

constexpr uint64_t k_big_id = (uint64_t{1} << 32) + 5;

// Two quads (four triangles) of two features; feature 1 has an id above 32 bits.
Mesh_data two_feature_mesh() {
  Mesh_data d;
  d.origin = {1000, 2000, 30};
  d.positions.values = view_of<Vec3f>({{0, 0, 0}, {10, 0, 0}, {0, 10, 1}, {10, 10, 2}, {20, 0, 3}, {20, 10, 4}});
  d.positions.index = view_of<uint32_t>({0, 1, 2, 1, 3, 2, 1, 4, 3, 4, 5, 3});
  d.normals.values = view_of<Vec3f>({{0, 0, 1}, {0, 1, 0}});
  d.normals.index = view_of<uint32_t>({0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1});
  d.uv0.values = view_of<Vec2f>({{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5f, 0.25f}, {0.75f, 0.5f}});
  d.uv0.index = d.positions.index;
  d.colors.values = view_of<uint32_t>({0xFF0000FFu, 0x80FF00FFu});
  d.colors.index = d.normals.index;
  d.uv_regions.values = view_of<Uv_region>({{0, 0, 32767, 65535}, {32768, 0, 65535, 65535}});
  d.uv_regions.index = d.normals.index;
  d.feature_ids.values = view_of<uint64_t>({17, k_big_id});
  d.feature_ids.index = d.normals.index;
  return d;
}

// One corner as comparable values; floats are rounded to a grid coarser than 20-bit error.
using Corner = std::tuple<long, long, long, long, long, long, long, long, uint32_t, uint64_t, uint64_t>;

std::vector<Corner> corners_of(const Mesh_abstract& m) {
  std::vector<Corner> out;
  const auto& p = m.get_positions();
  for (int64_t i = 0; i < p.count(); ++i) {
    const Vec3f v = p.corner(i);
    const Vec3f n = m.get_normals().corner(i);
    const Vec2f uv = m.get_uvs().corner(i);
    const Uv_region r = m.get_uv_regions().corner(i);
    uint64_t region;
    std::memcpy(&region, &r, 8);
    out.emplace_back(std::lround(v.x * 100), std::lround(v.y * 100), std::lround(v.z * 100), std::lround(n.x * 1e4),
                     std::lround(n.y * 1e4), std::lround(n.z * 1e4), std::lround(uv.x * 1e4), std::lround(uv.y * 1e4),
                     m.get_colors().corner(i), region, m.get_feature_ids().corner(i));
  }
  std::sort(out.begin(), out.end());
  return out;
}

utl::Buffer_view<const char> encode(const Mesh_abstract& mesh, Has_fids& width, double sx = 1.0, double sy = 1.0) {
  utl::Buffer_view<const char> out;
  EXPECT_TRUE(encode_draco_mesh(mesh, &out, width, sx, sy));
  return out;
}

std::unique_ptr<draco::PointCloud> library_decode(const utl::Buffer_view<const char>& bytes) {
  draco::DecoderBuffer buffer;
  buffer.Init(bytes.data, static_cast<size_t>(bytes.size));
  auto type = draco::Decoder::GetEncodedGeometryType(&buffer);
  if (!type.ok()) return nullptr;
  if (type.value() == draco::TRIANGULAR_MESH) {
    auto m = draco::Decoder().DecodeMeshFromBuffer(&buffer);
    return m.ok() ? std::move(m).value() : nullptr;
  }
  auto pc = draco::Decoder().DecodePointCloudFromBuffer(&buffer);
  return pc.ok() ? std::move(pc).value() : nullptr;
}

TEST(Draco_codec, mesh_round_trip_keeps_every_corner) {
  auto source = make_mesh_from_data(two_feature_mesh());
  Has_fids width = Has_fids::none;
  utl::Buffer_view<const char> bytes = encode(*source, width, 0.5, 2.0);
  EXPECT_EQ(width, Has_fids::high_words);

  Mesh_data data;
  data.origin = source->get_origin();
  Has_fids decoded_width = Has_fids::none;
  ASSERT_TRUE(draco_decode_geometry(bytes.data, bytes.size, data, decoded_width));
  EXPECT_EQ(decoded_width, Has_fids::high_words);
  auto decoded = make_mesh_from_data(data);
  EXPECT_EQ(decoded->get_attribute_flags(), source->get_attribute_flags());
  EXPECT_EQ(decoded->get_face_count(), 4);
  EXPECT_EQ(corners_of(*decoded), corners_of(*source));
  // Feature order is kept: the id list comes back as written.
  ASSERT_EQ(decoded->get_feature_id_count(), 2);
  EXPECT_EQ(decoded->get_feature_ids().values[1], k_big_id);
  const double tolerance = 20.0 / (1 << 20);  // 20-bit quantisation over a range of 20
  const auto& a = source->get_positions();
  for (int64_t i = 0; i < a.count(); ++i) {
    const Vec3f want = a.corner(i);
    bool found = false;
    for (int64_t j = 0; j < decoded->get_positions().count() && !found; ++j) {
      const Vec3f got = decoded->get_positions().corner(j);
      found = std::fabs(got.x - want.x) <= tolerance && std::fabs(got.y - want.y) <= tolerance &&
              std::fabs(got.z - want.z) <= tolerance;
    }
    EXPECT_TRUE(found) << "corner " << i;
  }
}

TEST(Draco_codec, written_metadata_names) {
  auto source = make_mesh_from_data(two_feature_mesh());
  Has_fids width;
  auto geometry = library_decode(encode(*source, width, 0.5, 2.0));
  ASSERT_NE(geometry, nullptr);
  const draco::GeometryMetadata* meta = geometry->GetMetadata();
  ASSERT_NE(meta, nullptr);
  const auto* pos = meta->GetAttributeMetadataByUniqueId(
      geometry->GetNamedAttribute(draco::GeometryAttribute::POSITION)->unique_id());
  ASSERT_NE(pos, nullptr);
  double sx = 0, sy = 0;
  EXPECT_TRUE(pos->GetEntryDouble("i3s-scale_x", &sx));
  EXPECT_TRUE(pos->GetEntryDouble("i3s-scale_y", &sy));
  EXPECT_EQ(sx, 2.0);
  EXPECT_EQ(sy, 0.5);
  const auto* features = meta->GetAttributeMetadataByStringEntry("i3s-attribute-type", "feature-index");
  ASSERT_NE(features, nullptr);
  std::vector<int32_t> low, high;
  EXPECT_TRUE(features->GetEntryIntArray("i3s-feature-ids", &low));
  EXPECT_TRUE(features->GetEntryIntArray("i3s-feature-ids-high", &high));
  EXPECT_EQ(low, (std::vector<int32_t>{17, 5}));
  EXPECT_EQ(high, (std::vector<int32_t>{0, 1}));
  EXPECT_NE(meta->GetAttributeMetadataByStringEntry("i3s-attribute-type", "uv-region"), nullptr);
}

TEST(Draco_codec, positions_only_mesh_has_no_metadata) {
  Mesh_data d = two_feature_mesh();
  Mesh_data plain;
  plain.positions = d.positions;
  auto mesh = make_mesh_from_data(plain);
  Has_fids width = Has_fids::high_words;
  auto geometry = library_decode(encode(*mesh, width));
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(width, Has_fids::none);
  EXPECT_EQ(geometry->num_attributes(), 1);
  EXPECT_EQ(geometry->GetMetadata(), nullptr);
}

TEST(Draco_codec, debian_draco_decoder_reads_our_mesh) {
  if (std::system("command -v draco_decoder > /dev/null 2>&1") != 0) GTEST_SKIP() << "draco_decoder not installed";
  auto source = make_mesh_from_data(two_feature_mesh());
  Has_fids width;
  utl::Buffer_view<const char> bytes = encode(*source, width, 0.5, 2.0);
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quarn_draco_test";
  std::filesystem::create_directories(dir);
  const std::filesystem::path in = dir / "mesh.drc", out = dir / "mesh.ply";
  std::ofstream(in, std::ios::binary).write(bytes.data, bytes.size);
  const std::string command = "draco_decoder -i '" + in.string() + "' -o '" + out.string() + "' > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream ply(out, std::ios::binary);
  std::string line;
  int64_t faces = -1;
  while (std::getline(ply, line) && line != "end_header") {
    if (line.rfind("element face ", 0) == 0) faces = std::stoll(line.substr(13));
  }
  EXPECT_EQ(faces, source->get_face_count());
  std::filesystem::remove_all(dir);
}

TEST(Draco_codec, shuffled_points_come_back_in_feature_order) {
  std::vector<Vec3d> absolute;
  std::vector<uint64_t> ids;
  for (int i = 0; i < 50; ++i) {
    const int k = (i * 37) % 50;  // neither sorted by position nor by id
    absolute.push_back({100.0 + (k % 7) * 3.5, 200.0 - k * 1.25, 10.0 + (k % 3)});
    ids.push_back(1000 + static_cast<uint64_t>((i * 13) % 50));
  }
  Mesh_buffer_impl points;
  points.set_point_features(view_of(absolute), view_of(ids), {100, 200, 0});
  Has_fids width;
  utl::Buffer_view<const char> bytes = encode(points, width);
  EXPECT_EQ(width, Has_fids::low_words);
  Mesh_data data;
  Has_fids decoded_width;
  ASSERT_TRUE(draco_decode_geometry(bytes.data, bytes.size, data, decoded_width));
  ASSERT_EQ(data.feature_ids.values.size, 50);
  ASSERT_EQ(data.positions.values.size, 50);
  for (int64_t i = 0; i < 50; ++i) {
    EXPECT_EQ(data.feature_ids.values[i], ids[i]);
    EXPECT_EQ(data.feature_ids.index[i], i);
    const Vec3f got = data.positions.values[i];
    EXPECT_NEAR(got.x, absolute[i].x - 100, 1e-3);
    EXPECT_NEAR(got.y, absolute[i].y - 200, 1e-3);
    EXPECT_NEAR(got.z, absolute[i].z, 1e-3);
  }
}

struct Refusal_case {
  const char* why;
  double sx, sy;
  std::vector<uint64_t> ids;
  bool short_normals;
};

TEST(Draco_codec, encoder_refusals) {
  const Refusal_case k_cases[] = {
      {"zero scale", 0.0, 1.0, {}, false},
      {"infinite scale", 1.0, INFINITY, {}, false},
      {"NaN scale", NAN, 1.0, {}, false},
      {"id of 2^53", 1.0, 1.0, {1, uint64_t{1} << 53}, false},
      {"normals shorter than the corners", 1.0, 1.0, {}, true},
  };
  for (const Refusal_case& c : k_cases) {
    SCOPED_TRACE(c.why);
    Mesh_data d = two_feature_mesh();
    d.feature_ids = {};
    if (!c.ids.empty()) {
      d.feature_ids.values = view_of(c.ids);
      d.feature_ids.index = view_of<uint32_t>(std::vector<uint32_t>(12, 1));
    }
    if (c.short_normals) d.normals.index.size = 9;
    auto mesh = make_mesh_from_data(d);
    utl::Buffer_view<const char> out;
    Has_fids width;
    EXPECT_FALSE(encode_draco_mesh(*mesh, &out, width, c.sx, c.sy));
    EXPECT_EQ(out.data, nullptr);
  }
  Draco_encode_input in;
  char* block = nullptr;
  int64_t size = 0;
  Has_fids width;
  EXPECT_FALSE(draco_encode_mesh(0, in, utl::encoder_malloc, &block, &size, width));
  const Vec3f p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const uint64_t ids[2] = {1, 2};
  const uint32_t bad_index[3] = {0, 1, 2};  // 2 names no id
  in = {};
  in.corner_count = 3;
  in.positions = p;
  in.feature_count = 2;
  in.feature_ids = ids;
  in.feature_index = bad_index;
  EXPECT_FALSE(draco_encode_mesh(1, in, utl::encoder_malloc, &block, &size, width));
  EXPECT_EQ(block, nullptr);
}

TEST(Draco_codec, single_id_without_index_covers_the_mesh) {
  const Vec3f p[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const uint64_t ids[1] = {42};
  Draco_encode_input in;
  in.corner_count = 6;
  in.positions = p;
  in.feature_count = 1;
  in.feature_ids = ids;
  char* block = nullptr;
  int64_t size = 0;
  Has_fids width;
  ASSERT_TRUE(draco_encode_mesh(2, in, utl::encoder_malloc, &block, &size, width));
  utl::Buffer_view<const char> bytes = utl::adopt_encoder_output(&block, size);
  Mesh_data data;
  ASSERT_TRUE(draco_decode_geometry(bytes.data, bytes.size, data, width));
  ASSERT_EQ(data.feature_ids.values.size, 1);
  EXPECT_EQ(data.feature_ids.values[0], 42u);
  for (uint32_t v : data.feature_ids.index) EXPECT_EQ(v, 0u);
}

TEST(Draco_codec, anchor_points_travel_with_the_features) {
  const Vec3f p[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const uint64_t ids[1] = {3};
  const uint32_t anchor_fids[2] = {0, 0};
  const Vec3f anchors[2] = {{0.25f, 0.5f, 1}, {-1, 2, 3.5f}};
  Draco_encode_input in;
  in.corner_count = 3;
  in.positions = p;
  in.feature_count = 1;
  in.feature_ids = ids;
  in.anchor_count = 2;
  in.anchor_fid_indices = anchor_fids;
  in.anchor_positions = anchors;
  char* block = nullptr;
  int64_t size = 0;
  Has_fids width;
  ASSERT_TRUE(draco_encode_mesh(1, in, utl::encoder_malloc, &block, &size, width));
  utl::Buffer_view<const char> bytes = utl::adopt_encoder_output(&block, size);
  Mesh_data data;
  ASSERT_TRUE(draco_decode_geometry(bytes.data, bytes.size, data, width));
  ASSERT_EQ(data.anchor_fid_indices.values.size, 2);
  ASSERT_EQ(data.anchor_positions.values.size, 2);
  EXPECT_EQ(data.anchor_positions.values[1], anchors[1]);
  auto mesh = make_mesh_from_data(data);
  EXPECT_EQ(mesh->get_anchor_positions_absolute().size, 2);
}

// Draco geometry made directly with the library, to reach metadata our encoder never writes.
struct Crafted {
  std::vector<int32_t> low, high;
  std::vector<uint32_t> feature_index;  // per point (point cloud) or per corner (mesh)
  bool point_cloud = false;
  bool no_features = false;  // no GENERIC attribute at all
  double scale_x = 1.0;      // written as a lone "i3s-scale_x" when not 1
  std::vector<int32_t> anchor_fids{};
  std::vector<uint8_t> anchor_bytes{};
};

utl::Buffer_view<const char> craft(const Crafted& c) {
  const size_t n = c.feature_index.size();
  std::vector<float> xyz(n * 3);
  for (size_t i = 0; i < n; ++i) xyz[3 * i] = static_cast<float>(i), xyz[3 * i + 1] = static_cast<float>(i * i % 5);
  auto meta = std::make_unique<draco::AttributeMetadata>();
  meta->AddEntryIntArray("i3s-feature-ids", c.low);
  if (!c.high.empty()) meta->AddEntryIntArray("i3s-feature-ids-high", c.high);
  meta->AddEntryString("i3s-attribute-type", "feature-index");
  if (!c.anchor_fids.empty()) meta->AddEntryIntArray("i3s-anchor-point-fid-indices", c.anchor_fids);
  if (!c.anchor_bytes.empty()) meta->AddEntryBinary("i3s-anchor-point-positions", c.anchor_bytes);
  auto scale = std::make_unique<draco::AttributeMetadata>();
  scale->AddEntryDouble("i3s-scale_x", c.scale_x);
  std::unique_ptr<draco::PointCloud> g;
  draco::EncoderBuffer out;
  draco::Encoder encoder;
  if (c.point_cloud) {
    draco::PointCloudBuilder b;
    b.Start(static_cast<uint32_t>(n));
    const int pos = b.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const int fid = c.no_features ? -1 : b.AddAttribute(draco::GeometryAttribute::GENERIC, 1, draco::DT_UINT32);
    for (uint32_t i = 0; i < n; ++i) {
      b.SetAttributeValueForPoint(pos, draco::PointIndex(i), &xyz[3 * i]);
      if (fid >= 0) b.SetAttributeValueForPoint(fid, draco::PointIndex(i), &c.feature_index[i]);
    }
    if (fid >= 0) b.AddAttributeMetadata(fid, std::move(meta));
    g = b.Finalize(false);
    EXPECT_TRUE(encoder.EncodePointCloudToBuffer(*g, &out).ok());
  } else {
    draco::TriangleSoupMeshBuilder b;
    b.Start(static_cast<int>(n / 3));
    const int pos = b.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const int fid = b.AddAttribute(draco::GeometryAttribute::GENERIC, 1, draco::DT_UINT32);
    for (uint32_t f = 0; f < n / 3; ++f) {
      b.SetAttributeValuesForFace(pos, draco::FaceIndex(f), &xyz[9 * f], &xyz[9 * f + 3], &xyz[9 * f + 6]);
      b.SetAttributeValuesForFace(fid, draco::FaceIndex(f), &c.feature_index[3 * f], &c.feature_index[3 * f + 1],
                                  &c.feature_index[3 * f + 2]);
    }
    b.AddAttributeMetadata(fid, std::move(meta));
    if (c.scale_x != 1.0) b.AddAttributeMetadata(pos, std::move(scale));
    g = b.Finalize();
    EXPECT_TRUE(encoder.EncodeMeshToBuffer(static_cast<draco::Mesh&>(*g), &out).ok());
  }
  return utl::make_buffer_copy(out.data(), static_cast<int64_t>(out.size()));
}

struct Feature_read_case {
  const char* why;
  Crafted input;
  bool decodes;
  std::vector<uint64_t> ids;  // empty: the features were left out
  Has_fids width;
};

TEST(Draco_codec, feature_reads_of_crafted_geometry) {
  const std::vector<uint32_t> mesh_index = {0, 0, 0, 1, 1, 1};
  const Feature_read_case k_cases[] = {
      {"low words only", {{5, 7}, {}, mesh_index}, true, {5, 7}, Has_fids::low_words},
      {"high words", {{5, 7}, {0, 1}, mesh_index}, true, {5, 7 + (uint64_t{1} << 32)}, Has_fids::high_words},
      {"high array of another length", {{5, 7}, {0}, mesh_index}, true, {}, Has_fids::none},
      {"index past the ids", {{5}, {}, mesh_index}, true, {}, Has_fids::none},
      {"id of 2^53", {{0}, {1 << 21}, {0, 0, 0}}, true, {}, Has_fids::none},
      {"points in feature order", {{9, 8, 7}, {}, {2, 0, 1}, true}, true, {9, 8, 7}, Has_fids::low_words},
      {"point naming no feature", {{9, 8, 7}, {}, {2, 0, 3}, true}, false, {}, Has_fids::none},
      {"two points on one slot", {{9, 8, 7}, {}, {2, 0, 0}, true}, false, {}, Has_fids::none},
      {"more ids than points", {{9, 8, 7, 6}, {}, {2, 0, 1}, true}, false, {}, Has_fids::none},
  };
  for (const Feature_read_case& c : k_cases) {
    SCOPED_TRACE(c.why);
    utl::Buffer_view<const char> bytes = craft(c.input);
    Mesh_data data;
    Has_fids width = Has_fids::high_words;
    ASSERT_EQ(draco_decode_geometry(bytes.data, bytes.size, data, width), c.decodes);
    if (!c.decodes) continue;
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(std::vector<uint64_t>(data.feature_ids.values.begin(), data.feature_ids.values.end()), c.ids);
    if (c.input.point_cloud) {
      // Point j (x = j) sits at the slot of its feature.
      for (size_t j = 0; j < c.input.feature_index.size(); ++j) {
        EXPECT_EQ(data.positions.values[c.input.feature_index[j]].x, static_cast<float>(j));
      }
    } else {
      EXPECT_EQ(data.positions.count(), static_cast<int64_t>(c.input.feature_index.size()));
      // Faces come back reordered: the crafted x of a corner names the corner it was made from.
      for (int64_t i = 0; !c.ids.empty() && i < data.feature_ids.index.size; ++i) {
        const auto made_from = static_cast<size_t>(data.positions.corner(i).x);
        EXPECT_EQ(data.feature_ids.index[i], c.input.feature_index[made_from]);
      }
    }
  }
}

// Metadata our encoder writes only in full, and geometry it never writes.
TEST(Draco_codec, crafted_scale_anchors_and_bare_points) {
  Crafted scaled{{5}, {}, {0, 0, 0}};
  scaled.scale_x = 0.5;
  scaled.anchor_fids = {0, 0};
  scaled.anchor_bytes.assign(24 + 5, 0);  // two whole triples and a cut one
  utl::Buffer_view<const char> bytes = craft(scaled);
  Mesh_data data;
  Has_fids width;
  ASSERT_TRUE(draco_decode_geometry(bytes.data, bytes.size, data, width));
  std::vector<std::pair<float, float>> xy;
  for (const Vec3f& p : data.positions.values) xy.emplace_back(p.x, p.y);
  std::sort(xy.begin(), xy.end());
  // Made as x = i, y = i * i % 5: x halved, y untouched without "i3s-scale_y".
  EXPECT_EQ(xy, (std::vector<std::pair<float, float>>{{0, 0}, {0.5f, 1}, {1, 4}}));
  EXPECT_EQ(data.anchor_fid_indices.values.size, 2);
  EXPECT_EQ(data.anchor_positions.values.size, 2);

  Crafted bare{{}, {}, {0, 0, 0}, true};
  bare.no_features = true;
  bytes = craft(bare);
  Mesh_data points;
  width = Has_fids::low_words;
  ASSERT_TRUE(draco_decode_geometry(bytes.data, bytes.size, points, width));
  EXPECT_EQ(width, Has_fids::none);
  EXPECT_TRUE(points.positions.empty());
  EXPECT_TRUE(points.feature_ids.empty());
}

// The library sizes its arrays from the stream's point count before reading a point; equal
// quantised points compress to almost nothing, so a small buffer can carry a huge count.
TEST(Draco_codec, point_count_beyond_the_buffer_is_refused) {
  for (const uint32_t n : {3u, 20000u}) {
    SCOPED_TRACE(n);
    draco::PointCloudBuilder b;
    b.Start(n);
    const int pos = b.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
    const float origin[3] = {0, 0, 0};
    for (uint32_t i = 0; i < n; ++i) b.SetAttributeValueForPoint(pos, draco::PointIndex(i), origin);
    draco::Encoder encoder;
    encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 11);
    draco::EncoderBuffer out;
    ASSERT_TRUE(encoder.EncodePointCloudToBuffer(*b.Finalize(false), &out).ok());
    Mesh_data data;
    Has_fids width;
    // Without features no position is kept, so only the count decides.
    EXPECT_EQ(draco_decode_geometry(out.data(), static_cast<int64_t>(out.size()), data, width), n == 3)
        << out.size() << " bytes";
  }
}

// A flat grid of 2 * side * side faces, edgebreaker-coded with the standard traversal; 1-bit
// positions leave the traversal symbols as nearly all of the stream.
std::vector<char> standard_edgebreaker_grid(int side) {
  draco::TriangleSoupMeshBuilder b;
  b.Start(2 * side * side);
  const int pos = b.AddAttribute(draco::GeometryAttribute::POSITION, 3, draco::DT_FLOAT32);
  int f = 0;
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      const float x = static_cast<float>(i), y = static_cast<float>(j);
      const float p[4][3] = {{x, y, 0}, {x + 1, y, 0}, {x, y + 1, 0}, {x + 1, y + 1, 0}};
      b.SetAttributeValuesForFace(pos, draco::FaceIndex(f++), p[0], p[1], p[2]);
      b.SetAttributeValuesForFace(pos, draco::FaceIndex(f++), p[1], p[3], p[2]);
    }
  }
  draco::Encoder encoder;
  encoder.SetEncodingMethod(draco::MESH_EDGEBREAKER_ENCODING);
  encoder.SetSpeedOptions(5, 5);
  encoder.SetAttributeQuantization(draco::GeometryAttribute::POSITION, 1);
  draco::EncoderBuffer out;
  EXPECT_TRUE(encoder.EncodeMeshToBuffer(*b.Finalize(), &out).ok());
  return std::vector<char>(out.data(), out.data() + out.size());
}

void put_varint(std::vector<char>& out, uint32_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<char>(v | 0x80));
  out.push_back(static_cast<char>(v));
}

// The stream with its vertex, face and symbol counts replaced; the symbols themselves are kept.
std::vector<char> with_edgebreaker_counts(const std::vector<char>& stream, uint32_t vertices, uint32_t faces) {
  constexpr size_t k_counts = 12;  // header without metadata, then the traversal kind
  EXPECT_EQ(stream[k_counts - 1], 0) << "not the standard traversal";
  draco::DecoderBuffer in;
  in.Init(stream.data() + k_counts, stream.size() - k_counts);
  uint32_t v[5];
  int8_t attribute_data = 0;
  EXPECT_TRUE(draco::DecodeVarint(&v[0], &in) && draco::DecodeVarint(&v[1], &in) && in.Decode(&attribute_data) &&
              draco::DecodeVarint(&v[2], &in) && draco::DecodeVarint(&v[3], &in));
  std::vector<char> out(stream.begin(), stream.begin() + k_counts);
  put_varint(out, vertices);
  put_varint(out, faces);
  out.push_back(static_cast<char>(attribute_data));
  put_varint(out, faces);  // one symbol a face
  put_varint(out, v[3]);
  out.insert(out.end(), stream.begin() + static_cast<std::ptrdiff_t>(k_counts + in.decoded_size()), stream.end());
  return out;
}

// The library sizes its corner table from the face count before it reads a symbol: 20 million
// faces claimed by a stream of a few hundred bytes made it fill over 600 MB before failing. A
// standard traversal stores a symbol in a bit at least, so a densely coded valid mesh still decodes.
TEST(Draco_codec, face_count_beyond_the_symbols_is_refused) {
  const std::vector<char> grid = standard_edgebreaker_grid(40);
  Mesh_data data;
  Has_fids width;
  ASSERT_TRUE(draco_decode_geometry(grid.data(), static_cast<int64_t>(grid.size()), data, width));
  EXPECT_EQ(data.positions.index.size, 3 * 3200);
  EXPECT_GT(3200.0 / static_cast<double>(grid.size()), 3.0) << "not dense enough to test the bound";

  const std::vector<char> small = standard_edgebreaker_grid(2);
  const std::vector<char> huge = with_edgebreaker_counts(small, 20000, 20000000);
  const auto refused = [&huge] {
    Mesh_data d;
    Has_fids w;
    return !draco_decode_geometry(huge.data(), static_cast<int64_t>(huge.size()), d, w);
  };
#if defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(refused());
#else
  // A forked child measures what the refusal cost, so a regression cannot fill this process.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const bool ok = refused();
    getrusage(RUSAGE_SELF, &after);
    const long grown_kib = after.ru_maxrss - before.ru_maxrss;
    _exit(!ok ? 1 : grown_kib > 64 * 1024 ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}

TEST(Draco_codec, damaged_bytes_fail_cleanly) {
  auto source = make_mesh_from_data(two_feature_mesh());
  Has_fids width;
  utl::Buffer_view<const char> bytes = encode(*source, width);
  for (int64_t n = 0; n < bytes.size; ++n) {
    std::vector<char> prefix(bytes.data, bytes.data + n);  // its own block, so ASan sees overruns
    Mesh_data data;
    draco_decode_geometry(prefix.data(), n, data, width);
  }
  for (int64_t i = 0; i < bytes.size; ++i) {
    std::vector<char> flipped(bytes.data, bytes.data + bytes.size);
    flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    Mesh_data data;
    if (draco_decode_geometry(flipped.data(), bytes.size, data, width)) make_mesh_from_data(data)->get_positions_absolute();
  }
  Mesh_data data;
  EXPECT_FALSE(draco_decode_geometry("not draco", 9, data, width));
}

}  // namespace
}  // namespace quarn::i3s
