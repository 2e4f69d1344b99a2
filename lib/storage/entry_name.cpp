/*
 * Builds resource entry names from a path plus type and encoding flags, and reads a type flag back
 * from a name's suffixes; append_suffix and type_from_suffix share one table, so a flag's bit
 * index is its suffix index.
 */
#include "storage/entry_name.h"

#include <algorithm>
#include <bit>

namespace quarn::utl {
namespace {

constexpr const char* k_type_suffixes[] = {"",        "json",    "bin",   "jpg",  "png",
                                           "dds",     "bin.dds", "bin.ktx", "basis", "ktx2"};
constexpr const char* k_encoding_suffixes[] = {"", "gz", "pccxyz", "pccrgb", "pccint"};

void append_suffix(std::string& name, uint32_t flag, const char* const* table, uint32_t last) {
  if (flag == 0) return;
  // Index of the highest set bit: flag 4 has bit width 3, so i is 2 and the suffix is "bin".
  const uint32_t i = static_cast<uint32_t>(std::bit_width(flag)) - 1;
  // Index 0 (flag 1, none) has an empty suffix and adds no dot.
  if (i < 1 || i > last) return;
  name += '.';
  name += table[i];
}

}  // namespace

void append_entry_suffixes(std::string& name, uint32_t type, uint32_t encoding) {
  append_suffix(name, type, k_type_suffixes, 9);
  append_suffix(name, encoding, k_encoding_suffixes, 4);
}

void normalize_entry_path(std::string& name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (!name.empty() && name.front() == '/') name.erase(0, 1);
}

std::string make_entry_name(std::string_view path, uint32_t type, uint32_t encoding) {
  std::string name(path);
  append_entry_suffixes(name, type, encoding);
  normalize_entry_path(name);
  return name;
}

uint32_t type_from_suffix(std::string_view name) {
  size_t end = name.size();
  int dots = 0;
  // Walks back over at most two dots, never past a separator and never to the first character.
  for (size_t i = name.size(); i-- > 1 && dots < 2;) {
    const char c = name[i];
    if (c == '/' || c == '\\') break;
    if (c != '.') continue;
    ++dots;
    const std::string_view segment = name.substr(i + 1, end - i - 1);
    end = i;
    // An empty or one-character segment still counts toward the two dots but is never matched.
    if (segment.size() < 2) continue;
    for (uint32_t t = 1; t <= 9; ++t) {
      // Inverse of append_suffix: table index t becomes flag bit t.
      if (segment == k_type_suffixes[t]) return uint32_t{1} << t;
    }
  }
  return k_type_none;
}

}  // namespace quarn::utl
