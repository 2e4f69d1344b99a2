#pragma once
// A node's geometry as the visitors and the layer writer see it: a decoded mesh and how it was
// stored.
#include <cstdint>
#include <memory>

#include "reader/clip_region.h"
#include "resources/buffer.h"
#include "resources/mesh_abstract.h"

namespace quarn::i3s {

class Geometry_buffer {
 public:
  virtual ~Geometry_buffer() = default;
  // The decoded mesh; null while nothing is loaded. An empty mesh when clipping removed it all.
  virtual std::shared_ptr<Mesh_abstract> get_mesh() const = 0;
  // The decode kind it was read with (k_decode_* of node.h).
  virtual int32_t get_kind() const = 0;
  // The mesh as an uncompressed legacy geometry buffer; `attribute_bits` (may be null) receives
  // the k_mesh_* bits written. Empty when the mesh cannot be written that way.
  virtual utl::Buffer_view<const char> get_legacy_buffer(int32_t* attribute_bits = nullptr) const = 0;
  virtual Clip_state get_clip_state() const = 0;
};

}  // namespace quarn::i3s
