#pragma once
// Writes zip packages record by record for the hostile-package tests: every local header,
// central record and end record says what the test tells it, so entries can share headers,
// overlap one another or the directory, or disagree with their own headers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "storage/detail/zip_format.h"

namespace quarn::test {

class Zip_builder {
 public:
  struct Central {
    std::string name;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t crc = 0;
  };

  // Appends a stored entry's local header and data; answers its central record, which is added
  // to the directory unless `listed` is false (the test may add a changed copy instead).
  Central add(std::string_view name, std::string_view data, bool listed = true) {
    namespace d = utl::detail;
    Central c{std::string(name), bytes_.size(), data.size(), d::crc32_of(data.data(), data.size())};
    uint8_t h[d::k_local_header_size] = {};
    d::k_signature.store(h, d::k_local_signature);
    d::k_local_version_needed.store(h, 20);
    d::k_local_crc.store(h, c.crc);
    d::k_local_packed_size.store(h, static_cast<uint32_t>(data.size()));
    d::k_local_size.store(h, static_cast<uint32_t>(data.size()));
    d::k_local_name_length.store(h, static_cast<uint16_t>(name.size()));
    bytes_.append(reinterpret_cast<const char*>(h), sizeof h);
    bytes_.append(name);
    bytes_.append(data);
    if (listed) directory_.push_back(c);
    return c;
  }

  void list(const Central& c) { directory_.push_back(c); }
  // Raw bytes between entries.
  void append(std::string_view raw) { bytes_.append(raw); }
  std::string& bytes() { return bytes_; }

  // The package: the entries, the central directory and a plain end record.
  std::string finish() const {
    namespace d = utl::detail;
    std::string out = bytes_;
    const uint64_t cd_at = out.size();
    for (const Central& c : directory_) {
      uint8_t h[d::k_central_header_size] = {};
      d::k_signature.store(h, d::k_central_signature);
      d::k_central_version_made.store(h, 20);
      d::k_central_version_needed.store(h, 20);
      d::k_central_crc.store(h, c.crc);
      d::k_central_packed_size.store(h, static_cast<uint32_t>(c.size));
      d::k_central_size.store(h, static_cast<uint32_t>(c.size));
      d::k_central_name_length.store(h, static_cast<uint16_t>(c.name.size()));
      d::k_central_local_offset.store(h, static_cast<uint32_t>(c.offset));
      out.append(reinterpret_cast<const char*>(h), sizeof h);
      out.append(c.name);
    }
    uint8_t e[d::k_end_size] = {};
    d::k_signature.store(e, d::k_end_signature);
    d::k_end_disk_entries.store(e, static_cast<uint16_t>(directory_.size()));
    d::k_end_total_entries.store(e, static_cast<uint16_t>(directory_.size()));
    d::k_end_directory_size.store(e, static_cast<uint32_t>(out.size() - cd_at));
    d::k_end_directory_offset.store(e, static_cast<uint32_t>(cd_at));
    out.append(reinterpret_cast<const char*>(e), sizeof e);
    return out;
  }

 private:
  std::string bytes_;
  std::vector<Central> directory_;
};

// The stored hash index of a package our writer made: where its records start and how many
// there are. The index entry's local header comes before the directory, so the name's first
// place in the bytes is in it.
struct Stored_index_span {
  uint64_t at = 0;
  uint64_t count = 0;
};
inline Stored_index_span stored_index_of(const std::string& package) {
  namespace d = utl::detail;
  const size_t name_at = package.find(d::k_hash_index_name);
  if (name_at == std::string::npos || name_at < d::k_local_header_size) return {};
  const auto* header = reinterpret_cast<const uint8_t*>(package.data() + name_at - d::k_local_header_size);
  return {name_at + d::k_local_name_length.load(header) + d::k_local_extra_length.load(header),
          d::k_local_packed_size.load(header) / d::k_index_record_size};
}

}  // namespace quarn::test
