#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "storage/shared_read_only_file.h"

namespace quarn::utl::detail {

// Where a package's central directory lies, as its end records say.
struct Directory_span {
  uint64_t offset = 0;  // first byte of the first record
  uint64_t end = 0;     // nothing of the directory lies at or past this (the end records do)
  uint64_t count = 0;   // records, as the end record counts them
};

// One central directory record as the readers use it. `name` points into the walker's buffer
// and is valid only during the call that receives it.
struct Central_entry {
  uint64_t local_offset = 0;
  uint64_t size = 0;      // stored (compressed) size
  uint64_t raw_size = 0;  // uncompressed size
  uint32_t crc = 0;
  uint16_t method = 0;
  std::string_view name;  // as stored, not normalised
};

// Reads the `span.count` records of the directory in order, in one pass through a buffer of
// bounded size (the directory is never held whole), and hands each to `visit`; a false answer
// stops the walk (the result is then false). False also when a record is not whole inside the
// span, has no central signature, or saturates a 32-bit field without a ZIP64 field to back it.
bool walk_central_directory(const Shared_read_only_file& file, const Directory_span& span,
                            const std::function<bool(const Central_entry&)>& visit);

// `stored` as entry names are compared and hashed ('\' as '/', one leading '/' dropped): the
// stored bytes themselves when they need no change (no copy), else `scratch`, changed.
std::string_view normalized_name(std::string_view stored, std::string& scratch);

}  // namespace quarn::utl::detail
