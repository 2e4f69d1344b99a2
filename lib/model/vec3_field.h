#pragma once
#include <array>

#include "utl/archive.h"
#include "utl/vec.h"

namespace quarn::i3s {

// Reads the current value, an array of at most 3 numbers, into the leading components; the
// others keep their values. Nothing on a failed archive or an empty array. Not an array: error
// 64. Four or more elements: the array is skipped, then error 128 with the size "3".
utl::Archive_in& read_vec3_field(utl::Archive_in& ar, utl::Vec3d& v);
utl::Archive_in& read_vec3_field(utl::Archive_in& ar, std::array<double, 3>& v);

// Writes member `name` as an array of the three components, whatever their values.
utl::Archive_out& write_vec3_field(utl::Archive_out& ar, const char* name, const utl::Vec3d& v);

}  // namespace quarn::i3s
