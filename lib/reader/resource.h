#pragma once
// Everything a layer reader fetches from its source is a resource: made cheaply from a relative
// path, fetched by the resource loader through the layer's data connection, then built from the
// fetched bytes. Every resource is held by a shared pointer.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "resources/buffer.h"
#include "storage/entry_name.h"
#include "utl/archive_in_json.h"
#include "utl/md5.h"

namespace quarn::i3s {

// 16 bytes that name a resource: equal parent and path give equal ids.
using Resource_uid = utl::Md5_digest;

// Type and encoding flags of a resource: the data connections read the same bits.
using utl::k_type_none;
using utl::k_type_json;
using utl::k_type_bin;
using utl::k_type_jpg;
using utl::k_type_png;
using utl::k_type_dds;
using utl::k_type_bin_dds;
using utl::k_type_bin_ktx;
using utl::k_type_basis;
using utl::k_type_ktx2;
using utl::k_encoding_none;
using utl::k_encoding_gz;
using utl::k_encoding_pccxyz;
using utl::k_encoding_pccrgb;
using utl::k_encoding_pccint;

// A lazily loaded part of a layer whose loaded form is T (T carries its own const-ness: the
// node pages are `Resource<const Node_page>`).
template <class T>
class Resource {
 public:
  virtual ~Resource() = default;
  // Path inside the layer source, '/'-separated, without type or encoding suffix.
  virtual std::string get_path() const = 0;
  // Builds T from the fetched bytes (already inflated by the loader). Null on failure, after the
  // implementation posted why (with the path as first argument) where its contract says so.
  virtual std::shared_ptr<T> load(const std::string& bytes) = 0;
  // The loaded object, or null while the resource is not loaded.
  virtual std::shared_ptr<T> get() const = 0;
  virtual const Resource_uid& get_uid() const = 0;
  virtual uint32_t get_content_type() const = 0;
  virtual uint32_t get_accepted_encodings() const = 0;
  // The most bytes a gzip body of this resource may inflate to: a few compressed bytes can claim
  // gigabytes. The document cap, unless the resource knows its size.
  virtual uint64_t get_max_size() const { return utl::k_json_max_size; }
};

// MD5 of the parent's 16 bytes followed by the path's bytes (no terminator, no suffixes).
Resource_uid make_resource_uid(const Resource_uid& parent, std::string_view path);

// Gives `view` bytes of its own: the fetched text dies when Resource::load returns. A view
// without a buffer is left as it is.
void detach_buffer_view(utl::Buffer_view<const char>& view);

}  // namespace quarn::i3s
