#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/image_format.h"
#include "model/store_desc.h"
#include "resources/buffer.h"
#include "resources/draco_decoder.h"
#include "resources/mesh_abstract.h"
#include "resources/spatial_reference_transform.h"
#include "resources/texture_buffer.h"
#include "utl/date.h"
#include "utl/tracker.h"
#include "utl/vec.h"

namespace quarn::i3s {

// Geometry format bits of Context_options.
inline constexpr int32_t k_geometry_draco = 1;
inline constexpr int32_t k_geometry_legacy_buffer = 2;  // needs no codec, so always available

// Entries of the per-type version table: one per layer type code 0 to 6.
inline constexpr int k_layer_type_count = 7;

// What a run asks of its codec contexts. The caller fills every member; the factories copy the
// record into the reading context and clear each capability bit whose codec is not available,
// so the copy tells what the run can really do.
struct Context_options {
  // Copied into the context; the commands leave it empty and set Context::tracker afterwards.
  std::shared_ptr<utl::Basic_tracker> tracker;
  uint16_t max_texture_write_size = 4096;  // largest texture side the writer's DXT path produces
  uint16_t max_texture_read_size = 8192;   // larger textures are refused when read
  bool drop_normals = false;
  bool check_point_geometry = false;  // the writer decodes written point sets again to compare
  int32_t geometry_write_formats = 0;  // k_geometry_ bits
  int32_t geometry_read_formats = 0;   // k_geometry_ bits
  int32_t texture_write_formats = 0;   // Image_format bits: dds, ktx-etc2, basis, ktx2
  // Image_format bits the reader may deliver; basis and ktx2 ask for the transcoder.
  int32_t texture_read_formats = 0;
  int32_t pooled_gzip_buffers = 0;  // 1: the writer compresses with pooled scratch buffers
  std::array<int32_t, k_layer_type_count> max_major_versions{};  // by layer type code
};

// Codec slots. An empty slot means the codec is not available: callers test before calling.
// Every codec answers false (or a null mesh) on failure and posts nothing; its caller posts.
using Texture_decoder = std::function<bool(const utl::Buffer_view<const char>& bytes, Texture_buffer* out)>;
// Writes the dimensions whenever the header was read; false also when a side exceeds `limit`
// (-1: no limit).
using Texture_size_reader =
    std::function<bool(const utl::Buffer_view<const char>& bytes, int* width, int* height, int limit)>;
using Geometry_decoder = std::function<std::shared_ptr<Mesh_abstract>(const utl::Vec3d& origin,
                                                                      const utl::Buffer_view<const char>& bytes)>;
using Texture_encoder = std::function<bool(const Texture_buffer& in, Texture_buffer* out)>;
using Texture_transcoder = std::function<bool(const Texture_buffer& in, Texture_buffer* out, Image_format target)>;
using Ktx2_info_reader =
    std::function<bool(const utl::Buffer_view<const char>& bytes, int* width, int* height, int* levels)>;
using Mesh_encoder = std::function<bool(const Mesh_abstract& mesh, utl::Buffer_view<const char>* out,
                                        Has_fids& width, double scale_x, double scale_y)>;
using Srs_transform_factory = std::function<std::shared_ptr<Spatial_reference_xform>(
    const Spatial_reference_desc& source, const Spatial_reference_desc* target)>;

// The reading context: the decoders of the resource readers, the texture operations offered to
// the writer, and the run's settings. Filled by make_context and the command before any worker
// starts, then shared read-only by every thread.
struct Context {
  // JPEG and PNG decode to raw RGBA8 (format 32, one level); alpha state -2 when the image
  // carries alpha, else 0. Width and height are written once the header was read.
  Texture_decoder decode_jpeg;
  Texture_decoder decode_png;
  Texture_size_reader get_jpeg_size;
  Texture_size_reader get_png_size;
  Geometry_decoder decode_draco_geometry;
  Geometry_decoder decode_lepcc_xyz;  // a point set of positions only
  // Raw RGBA8 or RGB8 to DXT1 (opaque) or DXT5 in a DDS file with its mip chain; the
  // undetermined alpha state counts as alpha.
  Texture_encoder encode_dxt;
  // Basis or KTX2 to DDS (target 4: BC1, or BC3 when the alpha state is not opaque) or KTX 1.1
  // ETC2 (target 8); out gets level count -1 and the target as format. False for other inputs
  // or targets and when the conversion fails.
  Texture_transcoder transcode_texture;
  Ktx2_info_reader get_ktx2_info;
  std::optional<utl::Date_format> date_format;  // set by convert from its date options
  std::shared_ptr<utl::Basic_tracker> tracker;
  int32_t thread_count = 1;
  Context_options options;  // with the capability bits corrected to the slots that are set
};

// The writing context: the encoders and settings of the layer writer, and a reading context of
// its own made from the same options.
struct Builder_context_impl {
  Texture_encoder encode_jpeg;  // raw pixels to JPEG (format 1) at quality 75
  Texture_encoder encode_png;   // raw pixels to PNG (format 2), with alpha for RGBA8 input
  Texture_encoder encode_etc2;  // never set: there is no ETC2 encoder
  // Raw RGBA8 or RGB8 to an ETC1S KTX2 file with every level (format 16 or 128, the same
  // bytes; level count -1), encoded on the calling thread.
  Texture_encoder encode_basis;
  Texture_encoder encode_ktx2;
  Mesh_encoder encode_draco_mesh;
  // False: a node whose Draco encoding needs 64-bit feature ids fails in the writer.
  bool allow_64bit_feature_ids = false;
  int32_t v19_output = 1;  // non-zero: version text "1.9" (and point features when 1); 0: "2.0"
  std::shared_ptr<Context> context;
  Srs_transform_factory make_srs_transform;
  // Overrides of the source layer's properties; the defaults (empty, 21, "", 3) name no value
  // and keep the source's.
  std::optional<int32_t> normal_reference_frame;
  int32_t height_unit = 21;
  std::string vertical_crs;
  int32_t height_model = 3;
  bool basic_textures_only = false;  // true: JPEG and PNG textures only
  int32_t page_mode = 0;             // 0 breadth-first pages; 1 and 2 keep local subtrees together
  int64_t page_size = 64;            // nodes per node page
  int32_t nested = 0;                // 1 while a building layer's sublayers are written
  int32_t pooled_gzip_buffers = 0;
  int32_t gzip_draco_geometry = 1;  // 1: Draco geometry is gzipped; other values store it as is
  int32_t layer_priority = 0;
  int32_t layer_semantic = 0;
};

// A reading context with its slots wired from `options`. Does not fail.
std::shared_ptr<Context> make_context(const Context_options& options);

// The first step of make_builder_context: the defaults, a reading context made from `options`
// and the JPEG and PNG encoders.
std::shared_ptr<Builder_context_impl> new_builder_context_impl(const Context_options& options);
// A writing context with its slots wired from `options`; the capability bits of its reading
// context's options copy are corrected for both directions. Does not fail.
std::shared_ptr<Builder_context_impl> make_builder_context(const Context_options& options);

}  // namespace quarn::i3s
