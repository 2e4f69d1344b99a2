/*
 * Reads and writes a JSON array of three numbers. Reading fills only the elements present and
 * refuses a longer array after skipping it. The Vec3d reader goes through the array reader.
 */
#include "model/vec3_field.h"

namespace quarn::i3s {

utl::Archive_in& read_vec3_field(utl::Archive_in& ar, std::array<double, 3>& v) {
  if (ar.has_failed()) return ar;
  const uint64_t n = ar.open_sequence();
  if (n == 0) return ar;
  if (n > v.size()) {
    // next_element answers the elements left, so this ends after n steps.
    while (ar.next_element() != 0) {
    }
    ar.add_error(utl::k_archive_array_too_long, "3");
    return ar;
  }
  for (size_t i = 0; i < n && !ar.has_failed(); ++i) {
    ar.read(v[i]);
    // Ends when no element is left, so [1, 2] sets v[0] and v[1] and keeps v[2].
    if (ar.next_element() == 0) break;
  }
  return ar;
}

utl::Archive_in& read_vec3_field(utl::Archive_in& ar, utl::Vec3d& v) {
  std::array<double, 3> a = {v.x, v.y, v.z};
  read_vec3_field(ar, a);
  v = {a[0], a[1], a[2]};
  return ar;
}

utl::Archive_out& write_vec3_field(utl::Archive_out& ar, const char* name, const utl::Vec3d& v) {
  // When begin_field declines the member, not even the brackets are written.
  if (!ar.begin_field(name)) return ar;
  ar.begin_array(3);
  ar.write(v.x);
  ar.write_separator();
  ar.write(v.y);
  ar.write_separator();
  ar.write(v.z);
  ar.end_array(3);
  ar.end_field(name);
  return ar;
}

}  // namespace quarn::i3s
