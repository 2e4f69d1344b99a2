#include "resources/draco_decoder.h"

#include <draco/compression/config/compression_shared.h>
#include <draco/compression/decode.h>
#include <draco/compression/point_cloud/point_cloud_decoder.h>
#include <draco/core/varint_decoding.h>
#include <draco/mesh/mesh.h>
#include <draco/metadata/geometry_metadata.h>
#include <draco/metadata/metadata_decoder.h>
#include <draco/point_cloud/point_cloud.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace quarn::i3s {

namespace {

using draco::GeometryAttribute;
using draco::PointAttribute;

const PointAttribute* find_draco_attribute_by_i3s_type(const draco::PointCloud& geometry, const char* i3s_type,
                                                       int components) {
  const draco::AttributeMetadata* meta = geometry.GetAttributeMetadataByStringEntry("i3s-attribute-type", i3s_type);
  if (meta == nullptr) return nullptr;
  const PointAttribute* att = geometry.GetAttributeByUniqueId(meta->att_unique_id());
  if (att == nullptr || att->attribute_type() != GeometryAttribute::GENERIC || att->num_components() != components) {
    return nullptr;
  }
  return att;
}

// Value size in bytes as the library stores it; the library converts to our element type.
int64_t value_bytes(const PointAttribute& att) {
  return int64_t{draco::DataTypeLength(att.data_type())} * att.num_components();
}

// The attribute's value index of a point, checked against its value count so that a damaged
// mapping cannot send a read outside the values.
bool value_index(const PointAttribute& att, draco::PointIndex point, uint32_t& out) {
  const draco::AttributeValueIndex v = att.mapped_index(point);
  if (v.value() >= att.size()) return false;
  out = v.value();
  return true;
}

template <class T, int N, class C>
bool convert_values(const PointAttribute& att, T* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    C tmp[N];
    if (!att.ConvertValue<C>(draco::AttributeValueIndex(static_cast<uint32_t>(i)), N, tmp)) return false;
    std::memcpy(&values[i], tmp, sizeof(T));
  }
  return true;
}

void apply_draco_position_scale(const draco::PointCloud& geometry, utl::Vec3f* positions, int64_t count) {
  if (count == 0 || geometry.GetMetadata() == nullptr) return;
  const PointAttribute* att = geometry.GetNamedAttribute(GeometryAttribute::POSITION);
  if (att == nullptr) return;
  const draco::AttributeMetadata* meta = geometry.GetMetadata()->GetAttributeMetadataByUniqueId(att->unique_id());
  if (meta == nullptr) return;
  double sx = 1.0, sy = 1.0;
  meta->GetEntryDouble("i3s-scale_x", &sx);
  meta->GetEntryDouble("i3s-scale_y", &sy);
  if (sx == 1.0 && sy == 1.0) return;
  for (int64_t i = 0; i < count; ++i) {
    positions[i].x = static_cast<float>(positions[i].x * sx);
    positions[i].y = static_cast<float>(positions[i].y * sy);
  }
}

// Fills `attribute` with the distinct values of `att` and a per-corner index over the faces.
template <class T, int N, class C>
bool decode_per_corner(const draco::Mesh& mesh, const PointAttribute* att, int64_t bytes, Mesh_attribute<T>& attribute,
                       bool by_point) {
  if (att == nullptr) return true;
  if (value_bytes(*att) != bytes) return false;
  const int64_t corners = int64_t{mesh.num_faces()} * 3;
  Mesh_attribute<T> out;
  out.values = utl::make_view<T>(by_point ? int64_t{mesh.num_points()} : static_cast<int64_t>(att->size()));
  out.index = utl::make_u32_view(corners);
  for (draco::FaceIndex f(0); f < mesh.num_faces(); ++f) {
    const draco::Mesh::Face& face = mesh.face(f);
    for (int k = 0; k < 3; ++k) {
      uint32_t& slot = out.index.data[int64_t{f.value()} * 3 + k];
      if (by_point) {
        if (face[k].value() >= mesh.num_points()) return false;
        slot = face[k].value();
      } else if (!value_index(*att, face[k], slot)) {
        return false;
      }
    }
  }
  if (by_point) {
    for (draco::PointIndex p(0); p < mesh.num_points(); ++p) {
      C tmp[N];
      uint32_t v;
      if (!value_index(*att, p, v) || !att->ConvertValue<C>(draco::AttributeValueIndex(v), N, tmp)) return false;
      std::memcpy(&out.values.data[p.value()], tmp, sizeof(T));
    }
  } else if (!convert_values<T, N, C>(*att, out.values.data, out.values.size)) {
    return false;
  }
  attribute = std::move(out);
  return true;
}

struct Feature_ids {
  std::vector<uint64_t> ids;
  Has_fids width = Has_fids::none;
};

// The ids of a feature-index attribute's metadata: low words, and high words when present.
bool read_feature_ids(const draco::AttributeMetadata* meta, Feature_ids& out) {
  std::vector<int32_t> low, high;
  if (meta == nullptr || !meta->GetEntryIntArray("i3s-feature-ids", &low)) return false;
  out.width = Has_fids::low_words;
  if (meta->GetEntryIntArray("i3s-feature-ids-high", &high)) {
    out.width = Has_fids::high_words;
    if (high.size() != low.size()) return false;
  }
  out.ids.resize(low.size());
  for (size_t i = 0; i < low.size(); ++i) {
    const uint64_t hi = high.empty() ? 0 : static_cast<uint32_t>(high[i]);
    out.ids[i] = static_cast<uint32_t>(low[i]) | (hi << 32);
    if (out.ids[i] >= k_max_feature_id) return false;
  }
  return true;
}

// The feature index of a point: its uint32 value, which must name one of the ids.
bool feature_of_point(const PointAttribute& att, draco::PointIndex p, uint64_t id_count, uint32_t& out) {
  uint32_t v;
  return value_index(att, p, v) && att.ConvertValue<uint32_t>(draco::AttributeValueIndex(v), 1, &out) &&
         out < id_count;
}

void decode_anchors(const draco::AttributeMetadata& meta, Mesh_data& out) {
  std::vector<int32_t> fids;
  std::vector<uint8_t> positions;
  // The library has no getter for a float-triple entry: it is read as bytes, whole triples only.
  if (!meta.GetEntryIntArray("i3s-anchor-point-fid-indices", &fids) ||
      !meta.GetEntryBinary("i3s-anchor-point-positions", &positions)) {
    return;
  }
  positions.resize(positions.size() / 12 * 12);
  void* values = nullptr;
  out.allocate_attribute(Mesh_attribute_type::anchor_fid_index, static_cast<int64_t>(fids.size()), 4, 0, &values,
                         nullptr);
  if (!fids.empty()) std::memcpy(values, fids.data(), fids.size() * 4);
  out.allocate_attribute(Mesh_attribute_type::anchor_position, static_cast<int64_t>(positions.size() / 12), 12, 0,
                         &values, nullptr);
  if (!positions.empty()) std::memcpy(values, positions.data(), positions.size());
}

bool decode_draco_mesh_features(const draco::Mesh& mesh, Mesh_data& out, Has_fids& width) {
  width = Has_fids::none;
  const PointAttribute* att = find_draco_attribute_by_i3s_type(mesh, "feature-index", 1);
  if (att == nullptr) return true;
  if (value_bytes(*att) != 4) return false;
  const draco::AttributeMetadata* meta = mesh.GetMetadata()->GetAttributeMetadataByUniqueId(att->unique_id());
  Feature_ids fids;
  if (!read_feature_ids(meta, fids)) return false;
  Mesh_attribute<uint64_t> features;
  features.values = utl::make_view<uint64_t>(static_cast<int64_t>(fids.ids.size()));
  if (!fids.ids.empty()) std::memcpy(features.values.data, fids.ids.data(), fids.ids.size() * 8);
  features.index = utl::make_u32_view(int64_t{mesh.num_faces()} * 3);
  for (draco::FaceIndex f(0); f < mesh.num_faces(); ++f) {
    for (int k = 0; k < 3; ++k) {
      if (!feature_of_point(*att, mesh.face(f)[k], fids.ids.size(), features.index.data[int64_t{f.value()} * 3 + k])) {
        return false;
      }
    }
  }
  out.feature_ids = std::move(features);
  width = fids.width;
  decode_anchors(*meta, out);
  return true;
}

bool decode_mesh(draco::DecoderBuffer& buffer, Mesh_data& out, Has_fids& width) {
  auto decoded = draco::Decoder().DecodeMeshFromBuffer(&buffer);
  if (!decoded.ok() || decoded.value() == nullptr) return false;
  const draco::Mesh& mesh = *decoded.value();
  // Each attribute stands alone: one that cannot be read is left out, the others still count.
  if (!decode_per_corner<utl::Vec3f, 3, float>(mesh, mesh.GetNamedAttribute(GeometryAttribute::POSITION), 12,
                                               out.positions, true)) {
    out.positions = {};
  }
  apply_draco_position_scale(mesh, out.positions.values.data, out.positions.values.size);
  if (!decode_per_corner<utl::Vec3f, 3, float>(mesh, mesh.GetNamedAttribute(GeometryAttribute::NORMAL), 12,
                                               out.normals, false)) {
    out.normals = {};
  }
  if (!decode_per_corner<utl::Vec2f, 2, float>(mesh, mesh.GetNamedAttribute(GeometryAttribute::TEX_COORD), 8, out.uv0,
                                               false)) {
    out.uv0 = {};
  }
  if (!decode_per_corner<uint32_t, 4, uint8_t>(mesh, mesh.GetNamedAttribute(GeometryAttribute::COLOR), 4, out.colors,
                                               false)) {
    out.colors = {};
  }
  if (!decode_per_corner<utl::Uv_region, 4, uint16_t>(mesh, find_draco_attribute_by_i3s_type(mesh, "uv-region", 4),
                                                      8, out.uv_regions, false)) {
    out.uv_regions = {};
  }
  if (!decode_draco_mesh_features(mesh, out, width)) {
    out.feature_ids = {};
    out.anchor_fid_indices = {};
    out.anchor_positions = {};
    width = Has_fids::none;
  }
  return true;
}

const PointAttribute* first_generic(const draco::PointCloud& pc) {
  return pc.GetNamedAttribute(GeometryAttribute::GENERIC);
}

// Positions of a point cloud, each stored at the slot of its point's feature. Every slot must be
// written exactly once, so a damaged feature index cannot leave a position unset or overwrite one.
bool decode_point_positions(const draco::PointCloud& pc, const PointAttribute& fid_att, uint64_t n, Mesh_data& out) {
  const PointAttribute* pos = pc.GetNamedAttribute(GeometryAttribute::POSITION);
  if (pos == nullptr) return true;
  if (value_bytes(*pos) != 12 || pos->size() != n || pc.num_points() != n) return false;
  void* values = nullptr;
  uint32_t* index = nullptr;
  out.allocate_attribute(Mesh_attribute_type::position, static_cast<int64_t>(n), 12, 0, &values, &index);
  auto* positions = static_cast<utl::Vec3f*>(values);
  std::vector<bool> written(n, false);
  for (draco::PointIndex j(0); j < pc.num_points(); ++j) {
    uint32_t k, v;
    float xyz[3];
    if (!feature_of_point(fid_att, j, n, k) || written[k] || !value_index(*pos, j, v) ||
        !pos->ConvertValue<float>(draco::AttributeValueIndex(v), 3, xyz)) {
      return false;
    }
    written[k] = true;
    positions[k] = {xyz[0], xyz[1], xyz[2]};
  }
  apply_draco_position_scale(pc, positions, static_cast<int64_t>(n));
  return true;
}

bool decode_draco_point_features(const draco::PointCloud& pc, Mesh_data& out, Has_fids& width) {
  width = Has_fids::none;
  const PointAttribute* att = first_generic(pc);
  if (att == nullptr) return true;
  if (value_bytes(*att) != 4 || pc.GetMetadata() == nullptr) return false;
  Feature_ids fids;
  if (!read_feature_ids(pc.GetMetadata()->GetAttributeMetadataByUniqueId(att->unique_id()), fids)) return false;
  const int64_t n = static_cast<int64_t>(fids.ids.size());
  void* values = nullptr;
  uint32_t* index = nullptr;
  out.allocate_attribute(Mesh_attribute_type::feature_id, n, 8, n, &values, &index);
  if (n > 0) std::memcpy(values, fids.ids.data(), static_cast<size_t>(n) * 8);
  for (int64_t i = 0; i < n; ++i) index[i] = static_cast<uint32_t>(i);
  width = fids.width;
  return decode_point_positions(pc, *att, static_cast<uint64_t>(n), out);
}

// Reads the header and any metadata, leaving `buffer` where the geometry's own counts start.
bool skip_to_geometry(draco::DecoderBuffer& buffer, const char* bytes, int64_t size, draco::DracoHeader& header) {
  buffer.Init(bytes, static_cast<size_t>(size));
  if (!draco::PointCloudDecoder::DecodeHeader(&buffer, &header).ok()) return false;
  buffer.set_bitstream_version(DRACO_BITSTREAM_VERSION(header.version_major, header.version_minor));
  if (header.flags & METADATA_FLAG_MASK) {
    draco::GeometryMetadata metadata;
    if (!draco::MetadataDecoder().DecodeGeometryMetadata(&buffer, &metadata)) return false;
  }
  return true;
}

// The library sizes its point arrays from the count in the stream before it reads any point, so a
// few bytes could make it allocate gigabytes. Every point we keep has a 4-byte feature id stored
// in the metadata, so a count above a quarter of the buffer is refused before the library sees it.
bool point_count_fits(const char* bytes, int64_t size) {
  draco::DecoderBuffer buffer;
  draco::DracoHeader header;
  if (!skip_to_geometry(buffer, bytes, size, header)) return false;
  // Both point-cloud methods start their geometry with the count as a 32-bit integer.
  int32_t points = 0;
  if (!buffer.Decode(&points)) return false;
  return points >= 0 && static_cast<uint64_t>(points) <= static_cast<uint64_t>(size) / 4;
}

bool decode_edgebreaker_count(draco::DecoderBuffer& buffer, uint16_t version, uint32_t& out) {
  if (version < DRACO_BITSTREAM_VERSION(2, 0)) return buffer.Decode(&out);
  return draco::DecodeVarint(&out, &buffer);
}

// The edgebreaker decoder sizes its corner table (tens of bytes a face) from the face count
// before it reads a symbol, so 130 bytes could make it allocate gigabytes. The standard traversal
// stores each symbol in at least one bit and the library refuses more faces than 4/3 of the
// symbols, so a stream that holds its symbols has at most 32/3 faces a byte. The valence
// traversal entropy-codes its symbols, which can cost almost nothing each, so no face count can
// be refused there without refusing valid meshes; the sequential method is bounded by the
// library itself (three bytes of indices a face).
bool face_count_fits(const char* bytes, int64_t size) {
  draco::DecoderBuffer buffer;
  draco::DracoHeader header;
  if (!skip_to_geometry(buffer, bytes, size, header)) return false;
  if (header.encoder_method != draco::MESH_EDGEBREAKER_ENCODING) return true;
  const uint16_t version = DRACO_BITSTREAM_VERSION(header.version_major, header.version_minor);
  uint8_t traversal = 0;
  uint32_t new_vertices = 0, vertices = 0, faces = 0;
  if (!buffer.Decode(&traversal)) return false;
  if (traversal != draco::MESH_EDGEBREAKER_STANDARD_ENCODING) return true;
  if (version < DRACO_BITSTREAM_VERSION(2, 2) && !decode_edgebreaker_count(buffer, version, new_vertices)) return false;
  if (!decode_edgebreaker_count(buffer, version, vertices) || !decode_edgebreaker_count(buffer, version, faces)) {
    return false;
  }
  return uint64_t{faces} * 3 <= static_cast<uint64_t>(size) * 32;
}

bool decode_point_cloud(draco::DecoderBuffer& buffer, Mesh_data& out, Has_fids& width) {
  auto decoded = draco::Decoder().DecodePointCloudFromBuffer(&buffer);
  if (!decoded.ok() || decoded.value() == nullptr) return false;
  return decode_draco_point_features(*decoded.value(), out, width);
}

}  // namespace

bool draco_decode_geometry(const char* bytes, int64_t size, Mesh_data& out, Has_fids& width) {
  width = Has_fids::none;
  if (bytes == nullptr || size <= 0) return false;
  try {
    draco::DecoderBuffer buffer;
    buffer.Init(bytes, static_cast<size_t>(size));
    auto type = draco::Decoder::GetEncodedGeometryType(&buffer);
    if (!type.ok()) return false;
    if (type.value() == draco::TRIANGULAR_MESH) {
      return face_count_fits(bytes, size) && decode_mesh(buffer, out, width);
    }
    if (type.value() == draco::POINT_CLOUD) {
      return point_count_fits(bytes, size) && decode_point_cloud(buffer, out, width);
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quarn::i3s
