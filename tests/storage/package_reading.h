#pragma once
// Opens a package every way the readers allow and reads every entry; shared by the damage
// tests and the fuzz target. Must never crash, whatever the bytes.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "storage/detail/archive_index.h"
#include "storage/slpk_reader.h"

namespace quarn::test {

// What the reads of one package answered.
struct Read_tally {
  int good = 0;             // reads that answered k_read_ok
  int wrong = 0;            // of those, reads whose bytes were not the entry's
  std::set<int> codes;      // every code any read answered
};

// Reads every entry in file order and again by name. With `expected` (entry name to bytes), a
// read that answers k_read_ok with bytes other than those of the entry it names counts as
// wrong; names not in `expected` must at least carry the bytes of some entry.
inline Read_tally read_and_check(const std::filesystem::path& p,
                                 const std::map<std::string, std::string>* expected = nullptr) {
  Read_tally tally;
  auto check = [&](const std::string& name, const std::string& data) {
    ++tally.good;
    if (!expected) return;
    const auto it = expected->find(name);
    if (it != expected->end()) {
      tally.wrong += it->second != data;
      return;
    }
    bool known = false;
    for (const auto& [n, bytes] : *expected) known = known || bytes == data;
    tally.wrong += !known;
  };
  utl::detail::Archive_index_impl index;
  if (index.open(p)) {
    uint64_t offset = 0;
    for (uint64_t i = 0; index.entry_offset(i, offset) && i < 64; ++i) {
    }
  }
  const auto shared = utl::open_shared_slpk(p);
  if (!shared) return tally;
  const auto seq = shared->sequential();
  for (uint64_t i = 0; i < seq->entry_count() && i < 64; ++i) {
    std::string data;
    utl::Entry_info info;
    const int code = seq->read_entry(i, &data, &info);
    tally.codes.insert(code);
    if (code != utl::k_read_ok) continue;
    check(info.name, data);
    std::string body;
    const int by_name = shared->read(info.name, body);
    tally.codes.insert(by_name);
    if (by_name == utl::k_read_ok) check(info.name, body);
    utl::Connection_request r;
    r.path = info.name;
    r.accepted_types = 0xFFFFFFFF;
    r.accepted_encodings = 0xFFFFFFFF;
    shared->read(r);
  }
  return tally;
}

// The number of clean reads of the package; for the fuzz target.
inline int read_everything(const std::filesystem::path& p) { return read_and_check(p).good; }

}  // namespace quarn::test
