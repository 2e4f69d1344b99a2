#include <algorithm>
#include <map>

#include "storage/detail/blob_store_detail.h"

namespace quarn::utl::sbs::detail {
namespace {

// A run that a store of `page_count` pages can hold.
bool valid_run(const Run& r, uint64_t page_count) { return r.first < r.end && r.end <= page_count; }

uint64_t pages_for(uint64_t bytes, uint32_t page_size) { return bytes / page_size + (bytes % page_size != 0); }

// The free list: record 1 (fixed at offset 288, no continuation), the runs that store it and
// its entries, each checked against the file.
struct Free_list {
  std::vector<Run> storage;
  std::vector<Run> entries;
};

bool load_free_list(Paged_file& file, Free_list& list) {
  std::byte raw[k_record_size];
  if (!file.read(k_free_list_record_at, raw, sizeof raw)) return false;
  const Record record = decode_record(raw);
  const uint64_t page_count = file.size() / file.page_size();
  if (record.id != k_free_list_id || record.size < 0 || record.size % k_run_size != 0) return false;
  list.storage.clear();
  for (const Run& r : record.runs) {
    if (is_empty_run(r)) break;
    if (!valid_run(r, page_count)) return false;
    list.storage.push_back(r);
  }
  const auto size = static_cast<uint64_t>(record.size);
  if (size > capacity_of(list.storage, file.page_size())) return false;
  std::vector<std::byte> bytes(size);
  if (!read_in_runs(file, list.storage, 0, bytes.data(), size)) return false;
  list.entries.resize(size / k_run_size);
  for (size_t i = 0; i < list.entries.size(); ++i) {
    const std::byte* at = bytes.data() + i * k_run_size;
    list.entries[i] = {load<uint32_t>(at), load<uint32_t>(at + 4)};
    if (!valid_run(list.entries[i], page_count)) return false;
  }
  return true;
}

// Writes entries [from, to) into the list's storage.
bool write_entries(Paged_file& file, const Free_list& list, size_t from, size_t to) {
  std::vector<std::byte> bytes((to - from) * k_run_size);
  for (size_t i = from; i < to; ++i) {
    store(bytes.data() + (i - from) * k_run_size, list.entries[i].first);
    store(bytes.data() + (i - from) * k_run_size + 4, list.entries[i].end);
  }
  return write_in_runs(file, list.storage, from * k_run_size, bytes.data(), bytes.size());
}

bool write_free_list_record(Paged_file& file, const Free_list& list) {
  Record record;
  record.id = k_free_list_id;
  record.size = static_cast<int64_t>(list.entries.size() * k_run_size);
  std::copy(list.storage.begin(), list.storage.end(), record.runs.begin());
  std::byte raw[k_record_size];
  encode_record(record, raw);
  return file.write(k_free_list_record_at, raw, sizeof raw);
}

// New pages at the end of the file.
bool grow_file(Paged_file& file, uint64_t pages, Run& run) {
  const uint64_t p = file.page_size();
  const uint64_t size = file.size();
  const uint64_t first = pages_for(size, file.page_size());
  // Page numbers are 32-bit and 0xFFFFFFFF marks an empty run.
  if (pages == 0 || first >= k_no_page || pages > k_no_page - first) return false;
  const uint64_t target = (first + pages) * p;
  if (target - size > uint64_t{INT64_MAX} || !file.resize_by(static_cast<int64_t>(target - size))) return false;
  run = {static_cast<uint32_t>(first), static_cast<uint32_t>(first + pages)};
  return true;
}

// The first of the smallest entries of at least `pages` pages; entries.size() when none is.
size_t best_fit(const std::vector<Run>& entries, uint64_t pages) {
  size_t best = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].pages() >= pages && (best == entries.size() || entries[i].pages() < entries[best].pages())) best = i;
  }
  return best;
}

// Every slot of record 1 is in use: the whole list, its old storage included, moves into one run
// (a free one large enough, else new pages with room to spare).
bool relocate(Paged_file& file, Free_list& list, std::vector<Run>& runs) {
  std::vector<Run> all = list.entries;
  all.insert(all.end(), runs.begin(), runs.end());
  all.insert(all.end(), list.storage.begin(), list.storage.end());
  const uint64_t need = pages_for(all.size() * k_run_size, file.page_size());
  Run storage;
  const size_t fit = best_fit(all, need);
  if (fit < all.size()) {
    storage = all[fit];
    all.erase(all.begin() + static_cast<std::ptrdiff_t>(fit));
  } else if (!grow_file(file, 2 * need, storage)) {
    return false;
  }
  list.storage = {storage};
  list.entries = std::move(all);
  return write_entries(file, list, 0, list.entries.size()) && write_free_list_record(file, list);
}

// Calls `io(file offset, bytes done before, chunk)` for each piece of the `count` bytes that
// start `offset` bytes into the runs' pages; false when `io` fails or the runs end first.
template <class Io>
bool in_runs(const Paged_file& file, const std::vector<Run>& runs, uint64_t offset, uint64_t count, Io io) {
  const uint64_t p = file.page_size();
  uint64_t done = 0;
  for (const Run& r : runs) {
    if (done == count) break;
    const uint64_t bytes = r.pages() * p;
    if (offset >= bytes) {
      offset -= bytes;
      continue;
    }
    const uint64_t chunk = std::min(bytes - offset, count - done);
    if (!io(r.first * p + offset, done, chunk)) return false;
    done += chunk;
    offset = 0;
  }
  return done == count;
}

}  // namespace

bool read_in_runs(Paged_file& file, const std::vector<Run>& runs, uint64_t offset, void* out, uint64_t count) {
  auto* to = static_cast<std::byte*>(out);
  return in_runs(file, runs, offset, count,
                 [&](uint64_t at, uint64_t done, uint64_t chunk) { return file.read(at, to + done, chunk); });
}

bool write_in_runs(Paged_file& file, const std::vector<Run>& runs, uint64_t offset, const void* data, uint64_t count) {
  const auto* from = static_cast<const std::byte*>(data);
  return in_runs(file, runs, offset, count,
                 [&](uint64_t at, uint64_t done, uint64_t chunk) { return file.write(at, from + done, chunk); });
}

bool load_directory(Paged_file& file, Directory& dir) {
  const uint32_t p = file.page_size();
  std::byte head[k_header_size + k_record_size];
  if (p < k_min_page_size || !file.read(0, head, sizeof head)) return false;
  const Record own = decode_record(head + k_header_size);
  constexpr int64_t k_smallest = k_header_size + 2 * k_record_size;
  if (own.id != k_directory_id || own.size < k_smallest || (own.size - k_header_size) % k_record_size != 0) return false;
  dir.page_count = file.size() / p;
  dir.runs.clear();
  for (const Run& r : own.runs) {
    if (is_empty_run(r)) break;
    if (!valid_run(r, dir.page_count)) return false;
    dir.runs.push_back(r);
  }
  // The header and the first two records have fixed offsets: the directory starts at page 0.
  if (dir.runs.empty() || dir.runs[0].first != 0) return false;
  const auto size = static_cast<uint64_t>(own.size);
  if (size > capacity_of(dir.runs, p)) return false;
  dir.bytes.resize(size);
  return read_in_runs(file, dir.runs, 0, dir.bytes.data(), size);
}

bool collect_runs(const Directory& dir, uint64_t index, std::vector<Run>& runs) {
  runs.clear();
  uint64_t pages = 0;
  Record record = decode_record(dir.record_at(index));
  const Blob_id id = record.id;
  // Each link leads to a later record, so the walk ends.
  for (;;) {
    for (uint32_t slot = 0; slot < k_run_slots; ++slot) {
      const Run& r = record.runs[slot];
      if (slot == k_run_slots - 1 && r.first != k_no_page && r.end == k_no_page) {
        if (r.first <= index || r.first >= dir.record_count()) return false;
        index = r.first;
        record = decode_record(dir.record_at(index));
        if (record.id != id || record.size != k_continuation_size) return false;
        break;
      }
      if (is_empty_run(r)) return true;
      pages += r.pages();
      // Runs of one blob never share pages, so they cannot hold more than the file.
      if (!valid_run(r, dir.page_count) || pages > dir.page_count) return false;
      runs.push_back(r);
      if (slot == k_run_slots - 1) return true;
    }
  }
}

bool find_records(Paged_file& file, std::span<const Blob_id> ids, std::vector<Blob_record_info>& infos) {
  infos.assign(ids.size(), Blob_record_info{});
  std::map<Blob_id, std::vector<size_t>> wanted;
  for (size_t i = 0; i < ids.size(); ++i) wanted[ids[i]].push_back(i);
  Directory dir;
  if (!load_directory(file, dir)) return false;
  for (uint64_t i = 0; i < dir.record_count() && !wanted.empty(); ++i) {
    const auto it = wanted.find(decode_id(dir.record_at(i)));
    if (it == wanted.end()) continue;
    const Record record = decode_record(dir.record_at(i));
    for (const size_t k : it->second) infos[k].id = record.id;
    Blob_record_info info{record.id, record.size, {}};
    if (record.size < 0 || !collect_runs(dir, i, info.runs)) return false;
    if (static_cast<uint64_t>(record.size) > capacity_of(info.runs, file.page_size())) return false;
    for (const size_t k : it->second) infos[k] = info;
    wanted.erase(it);
  }
  return true;
}

bool take_run(Paged_file_shadow& shadow, uint64_t bytes, Run& run) {
  Free_list list;
  if (!load_free_list(shadow, list)) return false;
  const uint64_t pages = pages_for(std::max<uint64_t>(bytes, 1), shadow.page_size());
  const size_t fit = best_fit(list.entries, pages);
  if (fit == list.entries.size()) return grow_file(shadow, pages, run);
  run = list.entries[fit];
  // The last entry moves into the hole, so the list stays dense.
  const Run last = list.entries.back();
  list.entries.pop_back();
  if (fit < list.entries.size()) {
    list.entries[fit] = last;
    if (!write_entries(shadow, list, fit, fit + 1)) return false;
  }
  const auto size = static_cast<int64_t>(list.entries.size() * k_run_size);
  return shadow.write(k_free_list_size_at, &size, sizeof size);
}

bool give_back(Paged_file_shadow& shadow, std::vector<Run> runs) {
  if (runs.empty()) return true;
  Free_list list;
  if (!load_free_list(shadow, list)) return false;
  const uint64_t p = shadow.page_size();
  uint64_t capacity = capacity_of(list.storage, shadow.page_size());
  // Each pass moves one given-back run into the list's storage: the entries to store shrink by
  // one and the room grows by at least a page.
  while ((list.entries.size() + runs.size()) * k_run_size > capacity) {
    const auto largest = std::max_element(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.pages() < b.pages(); });
    const Run r = *largest;
    const bool merge = !list.storage.empty() && list.storage.back().end == r.first;
    if (!merge && list.storage.size() == k_run_slots) return relocate(shadow, list, runs);
    runs.erase(largest);
    if (merge) {
      list.storage.back().end = r.end;
    } else {
      list.storage.push_back(r);
    }
    capacity += r.pages() * p;
  }
  const size_t from = list.entries.size();
  list.entries.insert(list.entries.end(), runs.begin(), runs.end());
  return write_entries(shadow, list, from, list.entries.size()) && write_free_list_record(shadow, list);
}

bool add_records(Paged_file_shadow& shadow, const std::vector<Blob_record_info>& infos) {
  Directory dir;
  if (!load_directory(shadow, dir)) return false;
  std::vector<Blob_id> ids;
  for (const Blob_record_info& info : infos) ids.push_back(info.id);
  std::sort(ids.begin(), ids.end());
  for (uint64_t i = 0; i < dir.record_count(); ++i) {
    if (std::binary_search(ids.begin(), ids.end(), decode_id(dir.record_at(i)))) return false;
  }
  const uint64_t old_size = dir.bytes.size();
  for (const Blob_record_info& info : infos) {
    // An empty blob still gets its record, so that it can be found.
    const uint64_t k = std::max<uint64_t>(1, (info.runs.size() + k_run_slots - 1) / k_run_slots);
    const uint64_t m = dir.record_count();
    if (m + k >= k_no_page) return false;  // links name records in 32 bits
    size_t next = 0;
    for (uint64_t j = 0; j < k; ++j) {
      Record r;
      r.id = info.id;
      r.size = j == 0 ? info.size : k_continuation_size;
      const bool last = j + 1 == k;
      const size_t take = last ? info.runs.size() - next : k_run_slots - 1;
      std::copy_n(info.runs.begin() + static_cast<std::ptrdiff_t>(next), take, r.runs.begin());
      next += take;
      if (!last) r.runs[k_run_slots - 1] = {static_cast<uint32_t>(m + j + 1), k_no_page};
      dir.bytes.resize(dir.bytes.size() + k_record_size);
      encode_record(r, dir.bytes.data() + dir.bytes.size() - k_record_size);
    }
  }
  const uint64_t size = dir.bytes.size();
  const uint64_t capacity = capacity_of(dir.runs, shadow.page_size());
  Record own = decode_record(dir.record_at(0));
  own.size = static_cast<int64_t>(size);
  if (size > capacity) {
    if (dir.runs.size() == k_run_slots) return false;
    Run run;
    // Doubling keeps the number of runs small: a directory gets at most 29.
    if (!take_run(shadow, std::max(size - capacity, capacity), run)) return false;
    if (dir.runs.back().end == run.first) {
      dir.runs.back().end = run.end;
    } else {
      dir.runs.push_back(run);
    }
    std::copy(dir.runs.begin(), dir.runs.end(), own.runs.begin());
    // take_run may have changed the free list's record, which the write below covers.
    if (!shadow.read(k_free_list_record_at, dir.bytes.data() + k_free_list_record_at, k_record_size)) return false;
  }
  encode_record(own, dir.bytes.data() + k_header_size);
  // Only the fixed part (header, records 0 and 1) and the new records differ from the file.
  constexpr uint64_t k_fixed = k_header_size + 2 * k_record_size;
  return write_in_runs(shadow, dir.runs, 0, dir.bytes.data(), k_fixed) &&
         write_in_runs(shadow, dir.runs, old_size, dir.bytes.data() + old_size, size - old_size);
}

}  // namespace quarn::utl::sbs::detail
