#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/cloud/blob_store.h"

namespace quarn::utl {

// A layer in a cloud store is laid out like a scene service: documents are stored under their
// folder and other resources without suffixes; type and compression travel as headers.

// Turns an entry path ('/' separators) into its key relative to the layer, first match:
// "3dSceneLayer" in the file name → its folder ("<folder>/0", or "0" at the root, outside
// sublayers); "3dNodeIndexDocument" or "sharedResource" → its folder; "resources/" in the path
// → unchanged; else the path with every suffix of its file name removed.
void map_entry_to_store_key(std::string& path);

// Sets `encoding` to gzip when the file name ends in ".gz" (else leaves it) and `type` to the
// type its suffixes name (1 when none).
void deduce_type_and_encoding(std::string_view path, uint32_t& type, uint32_t& encoding);

// The Content-Type of a type flag, empty for none (1, basis, unknown values).
std::string_view content_type_of(uint32_t type);
// The Content-Encoding of an encoding flag, empty for none.
std::string_view content_encoding_of(uint32_t encoding);

// The objects one appended entry becomes, all with the same headers.
struct Entry_objects {
  std::vector<std::string> keys;  // key prefix + "/" + store key; a sublayer's layer document twice
  Blob_properties properties;     // content type, encoding (present, maybe empty), disposition
};

// Names and types one entry for upload: '\' read as '/', one leading separator dropped, the
// flags deduced from the name when the key holds "resources" or both flags are 1. The
// disposition is `attachment; filename="<file name>"` with '"' and '\' escaped. False for a
// name with a control character, which no header may carry.
bool name_entry_objects(std::string_view entry_path, uint32_t type, uint32_t encoding, std::string_view key_prefix,
                        Entry_objects& out);

// The object a reader asks for: key prefix + "/" + the store key of the path without one
// leading '/'.
std::string object_key_for_read(std::string_view key_prefix, std::string_view path);
// What a read object's headers say of it: encoding gzip for "gzip" (others leave `encoding`
// as it is); the type is always 1, whatever the stored content type.
void apply_read_headers(const Blob_properties& properties, uint32_t& type, uint32_t& encoding);

}  // namespace quarn::utl
