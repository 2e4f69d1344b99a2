#pragma once
// Opens a package every way the readers allow and reads every entry; shared by the damage
// tests and the fuzz target. Answers how many entries read cleanly; must never crash.
#include <filesystem>
#include <string>

#include "storage/detail/archive_index.h"
#include "storage/slpk_reader.h"

namespace quarn::test {

inline int read_everything(const std::filesystem::path& p) {
  int good = 0;
  utl::detail::Archive_index_impl index;
  if (index.open(p)) {
    uint64_t offset = 0;
    for (uint64_t i = 0; index.entry_offset(i, offset) == 0 && i < 64; ++i) {
    }
  }
  if (auto seq = utl::open_slpk_sequential(p)) {
    for (uint64_t i = 0; i < seq->entry_count() && i < 64; ++i) {
      std::string data;
      utl::Entry_info info;
      if (seq->read_entry(i, &data, &info) == utl::k_read_ok) {
        ++good;
        if (auto shared = utl::open_shared_slpk(p)) {
          std::string body;
          if (shared->read(info.name, body) == utl::k_read_ok) ++good;
          utl::Connection_request r;
          r.path = info.name;
          r.accepted_types = 0xFFFFFFFF;
          r.accepted_encodings = 0xFFFFFFFF;
          shared->read(r);
        }
      }
    }
  }
  return good;
}

}  // namespace quarn::test
