#include "model/voxel_value_desc.h"

namespace quarn::i3s {

void format_value_type(utl::Archive_in& ar, Value_type& type) {
  if (ar.has_failed() || !ar.begin_field("type")) return;
  std::string text;
  ar.read_string(text);
  if (ar.has_failed()) return;
  // Only a JSON string converts to the empty text; anything else takes the common enumeration
  // path with its own errors.
  if (text.empty()) {
    type = Value_type::not_set;
  } else {
    read_value(ar, type);
  }
  if (!ar.has_failed()) ar.end_field("type");
}

void format_value_type(utl::Archive_out& ar, const Value_type& type) { required(ar, "type", type); }

}  // namespace quarn::i3s
