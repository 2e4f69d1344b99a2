#pragma once
// Opens a package every way the readers allow and reads every entry; shared by the damage
// tests and the fuzz target. Must never crash, whatever the bytes.
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "storage/detail/archive_index.h"
#include "storage/extract.h"
#include "storage/slpk_reader.h"
#include "storage/writer_registry.h"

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
  if (!seq) return tally;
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

// Extracts the package into <scratch>/a/b/out.eslpk; true when nothing appeared anywhere under
// `scratch` but that folder (a name that climbs out by one or two levels would show in b or a).
// The scratch folder is emptied again for the next input.
inline bool extract_stays_inside(const std::filesystem::path& p, const std::filesystem::path& scratch) {
  namespace fs = std::filesystem;
  const fs::path target = scratch / "a" / "b" / "out.eslpk";
  std::error_code ec;
  fs::remove_all(scratch, ec);
  fs::create_directories(target.parent_path(), ec);
  std::shared_ptr<utl::Slpk_writer> writer = utl::create_slpk_writer(target.string());
  if (!writer || !writer->create(target, 0)) return false;
  utl::Cloud_store_writer sink(writer);
  if (utl::extract_slpk_from_file(p, sink, nullptr))
    writer->save();
  else
    writer->discard();
  bool inside = true;
  for (const auto& e : fs::recursive_directory_iterator(scratch, ec)) {
    const fs::path rel = fs::relative(e.path(), scratch, ec);
    inside = inside && (rel == "a" || rel == "a/b" || rel == "a/b/out.eslpk" ||
                        rel.string().starts_with("a/b/out.eslpk/"));
  }
  fs::remove_all(scratch, ec);
  return inside;
}

}  // namespace quarn::test
