/*
 * Derives a resource's id by MD5 of its parent's id and its path, and gives a buffer view a copy
 * of its bytes so they outlive the fetched text.
 */
#include "reader/resource.h"

namespace quarn::i3s {

Resource_uid make_resource_uid(const Resource_uid& parent, std::string_view path) {
  utl::Md5_context ctx;
  utl::md5_update(ctx, parent.data(), parent.size());
  if (!path.empty()) utl::md5_update(ctx, path.data(), path.size());
  Resource_uid uid{};
  utl::md5_final(ctx, uid);
  return uid;
}

void detach_buffer_view(utl::Buffer_view<const char>& view) {
  if (!view.buffer) return;
  view = utl::make_buffer_copy(view.data, view.size);
}

}  // namespace quarn::i3s
