#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace quarn::utl {

// Resource type flags (one bit each) and their entry-name suffixes.
inline constexpr uint32_t k_type_none = 1;
inline constexpr uint32_t k_type_json = 2;
inline constexpr uint32_t k_type_bin = 4;
inline constexpr uint32_t k_type_jpg = 8;
inline constexpr uint32_t k_type_png = 16;
inline constexpr uint32_t k_type_dds = 32;
inline constexpr uint32_t k_type_bin_dds = 64;
inline constexpr uint32_t k_type_bin_ktx = 128;
inline constexpr uint32_t k_type_basis = 256;
inline constexpr uint32_t k_type_ktx2 = 512;

// Resource encoding flags.
inline constexpr uint32_t k_encoding_none = 1;
inline constexpr uint32_t k_encoding_gz = 2;
inline constexpr uint32_t k_encoding_pccxyz = 4;
inline constexpr uint32_t k_encoding_pccrgb = 8;
inline constexpr uint32_t k_encoding_pccint = 16;

// Appends "." and the suffix of the highest set bit of `type`, then of `encoding`; flag 1
// (none), 0 and values beyond the tables add nothing. (4, 2) gives ".bin.gz".
void append_entry_suffixes(std::string& name, uint32_t type, uint32_t encoding);

// Every '\' becomes '/', then one leading '/' is dropped. Writers and readers hash names only
// after this, so both sides agree on every digest.
void normalize_entry_path(std::string& name);

// The entry name of a resource: path, suffixes, normalised.
std::string make_entry_name(std::string_view path, uint32_t type, uint32_t encoding);

// The type flag seen in the last one or two suffixes of a name (".json.gz" gives json), 1 when
// none is known. Two-part suffixes never match: ".bin.dds" gives dds and ".bin.ktx" gives bin.
uint32_t type_from_suffix(std::string_view name);

}  // namespace quarn::utl
