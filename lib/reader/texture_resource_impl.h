#pragma once
// One texture of a node in one format, as a resource: made by the node from the layer's texture
// lookup, loaded by probing (and on request decoding or transcoding) the fetched image.
#include <cstdint>
#include <memory>
#include <string>

#include "reader/node_layer.h"
#include "reader/resource.h"
#include "resources/texture_buffer.h"

namespace quarn::i3s {

// Decode flags of Node::get_texture.
inline constexpr int32_t k_texture_transcode = 1;  // Basis Universal input to DDS or KTX 1.1
inline constexpr int32_t k_texture_decode = 2;     // JPEG and PNG to pixels (then DDS when written)

class Texture_resource_impl final : public Resource<Texture_buffer>,
                                    public Texture_buffer,
                                    public std::enable_shared_from_this<Texture_resource_impl> {
 public:
  // `texture` describes what the lookup chose (format, expected alpha, wrap, atlas, role);
  // `alpha_mode` is the material's Alpha_mode value, 3 for no alpha check.
  Texture_resource_impl(const Resource_uid& parent, std::shared_ptr<const Node_layer> layer,
                        const Texture_description& texture, int32_t decode_flags, int32_t alpha_mode, std::string path);

  // Resource: loaded once the texture holds data.
  std::string get_path() const override { return path_; }
  std::shared_ptr<Texture_buffer> load(const std::string& bytes) override { return load_texture(bytes); }
  std::shared_ptr<Texture_buffer> get() const override;
  const Resource_uid& get_uid() const override { return uid_; }
  uint32_t get_content_type() const override;
  uint32_t get_accepted_encodings() const override { return k_encoding_none | k_encoding_gz; }

  // Probes, and on request decodes, `bytes`. Null after 7043 (too large, Warning) or 7029 (not
  // decodable, Error); an alpha mismatch with the material warns (7030, 7031) and still loads.
  std::shared_ptr<Texture_buffer> load_texture(const std::string& bytes);

 private:
  bool read_size(const utl::Buffer_view<const char>& input, utl::Basic_tracker* trk, bool& too_large);
  bool decode(const utl::Buffer_view<const char>& input);
  void check_alpha(utl::Basic_tracker* trk);
  std::shared_ptr<Texture_buffer> fail(utl::Basic_tracker* trk);

  std::shared_ptr<const Node_layer> layer_;
  std::string path_;
  int32_t decode_flags_;
  Resource_uid uid_;
  int32_t alpha_mode_;
};

}  // namespace quarn::i3s
