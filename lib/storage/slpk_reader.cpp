/*
 * Opens package files once per path and answers name lookups and reads of their stored entries.
 * open_shared_slpk turns the path into normalised UTF-8 text, and get_reader finds or makes the
 * Slpk_shared_reader for that text in a process-wide registry of weak pointers, then opens its
 * file and index once. A lookup tries candidate entry names built from each accepted type and
 * encoding bit until the index knows one. A read then parses that entry's local header, refuses
 * compressed data and checks the CRC-32. Sequential views share the reader's file and index and
 * set index_differs_, which hash_index reports.
 */
#include "storage/slpk_reader.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "storage/detail/archive_index.h"
#include "storage/detail/sequential_view.h"
#include "storage/entry_name.h"

namespace quarn::utl::detail {
namespace {

namespace fs = std::filesystem;

// Matches the gzip magic bytes 1F 8B followed by method byte 08.
bool is_gzip(const std::string& body) {
  return body.size() >= 3 && static_cast<uint8_t>(body[0]) == 0x1F && static_cast<uint8_t>(body[1]) == 0x8B &&
         static_cast<uint8_t>(body[2]) == 0x08;
}

// The data of a stored entry whose local header `s` has just read. k_read_not_stored for a
// compressed one: readers hand out the bytes as stored.
int check_stored(const uint8_t (&header)[k_local_header_size]) {
  // Equal packed and unpacked sizes are taken as stored data; any difference counts as compressed.
  return k_local_packed_size.load(header) == k_local_size.load(header) ? k_read_ok : k_read_not_stored;
}

// Reads the data after a local header already read through `s`; 0, 2 or 3.
int read_checked_data(Stream& s, const uint8_t (&header)[k_local_header_size], uint64_t size, std::string& out) {
  // read_local_header checked that `size` bytes follow inside the file.
  out.resize(static_cast<size_t>(size));
  s.read(out.data(), size);
  if (s.failed()) return k_read_failed;
  const uint32_t stored_crc = k_local_crc.load(header);
  // Some writers leave the CRC at 0; such entries are taken unchecked.
  if (stored_crc != 0 && stored_crc != crc32_of(out.data(), out.size())) return k_read_crc_mismatch;
  return k_read_ok;
}

// The bytes of the path's UTF-8 form are copied unchanged; path_of turns such text back into a
// path.
std::string utf8_of(const fs::path& path) {
  const std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

fs::path path_of(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

struct Slpk_registry;

// One open package: its file, opened once, and its index, read from that same file.
class Slpk_shared_reader final : public Slpk_reader, public std::enable_shared_from_this<Slpk_shared_reader> {
 public:
  explicit Slpk_shared_reader(std::shared_ptr<Slpk_registry> registry) : registry_(std::move(registry)) {}
  bool open_once(const fs::path& path);
  bool has_entry(Connection_request& request) const override { return locate(request) >= 0; }
  bool has_entry(std::string_view name) const override;
  int read(Connection_request& request) const override;
  int read(std::string_view name, std::string& body) const override;
  std::shared_ptr<Slpk_reader_sequential> sequential(std::string* problem) const override;
  Hash_index_use hash_index() const override;

  const Shared_read_only_file& file() const { return file_; }
  const Archive_index_impl& index() const { return index_; }

 private:
  int64_t locate(Connection_request& request) const;
  bool try_candidate(Connection_request& request, const std::string& name, uint32_t type, uint32_t encoding,
                     int64_t& offset) const;

  std::shared_ptr<Slpk_registry> registry_;  // keeps the registry alive while readers are
  Shared_read_only_file_posix file_;
  Archive_index_impl index_;
  bool open_ = false;
  mutable std::atomic<bool> index_differs_{false};  // found by a walk of the directory
  // Only open_once takes this; lookups and reads after the open use file_ and index_ without it.
  std::mutex mutex_;
};

// Keyed by the normalised path text; an entry expires once the last holder of its reader lets go.
struct Slpk_registry {
  std::map<std::string, std::weak_ptr<Slpk_shared_reader>> readers;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

// Held weakly: when no reader keeps the registry alive, the next get_reader makes a new one.
std::weak_ptr<Slpk_registry>& registry_holder() {
  static std::weak_ptr<Slpk_registry> holder;
  return holder;
}

bool Slpk_shared_reader::open_once(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (open_) return true;
  // open_ stays false on failure, so a later call tries the open again; callers waiting on the
  // mutex see true once one open succeeded.
  open_ = file_.open(path) && index_.open(file_);
  return open_;
}

bool Slpk_shared_reader::try_candidate(Connection_request& request, const std::string& name, uint32_t type,
                                       uint32_t encoding, int64_t& offset) const {
  uint64_t at = 0;
  if (!index_.find(name, at)) return false;
  request.encoding = encoding;
  // A candidate without a type takes its content type from the name's suffixes.
  request.content_type = type == k_type_none ? type_from_suffix(name) : type;
  request.status = k_http_ok;
  request.path = name;
  // Clamped so that a found entry never reads as the -1 of not found.
  offset = static_cast<int64_t>(std::min<uint64_t>(at, INT64_MAX));
  return true;
}

int64_t Slpk_shared_reader::locate(Connection_request& request) const {
  int64_t offset = -1;
  // Walks the set bits of the masks from the lowest up, so lower bits win: for accepted_types
  // 0b101, t is 1, then 4, and 8 ends the loop as it exceeds the mask. t != 0 stops the loop once
  // the bit shifts out.
  for (uint32_t t = 1; t != 0 && t <= request.accepted_types; t <<= 1) {
    if ((request.accepted_types & t) == 0) continue;
    for (uint32_t e = 1; e != 0 && e <= request.accepted_encodings; e <<= 1) {
      if ((request.accepted_encodings & e) == 0) continue;
      if (try_candidate(request, make_entry_name(request.path, t, e), t, e, offset)) return offset;
      // Tried only after the regular png name failed for this encoding.
      if (t == k_type_png) {
        // Some producers store png textures under the ".bin" suffix.
        std::string name = request.path + ".bin";
        append_entry_suffixes(name, k_type_none, e);
        normalize_entry_path(name);
        if (try_candidate(request, name, k_type_png, e, offset)) return offset;
      }
    }
  }
  return -1;
}

bool Slpk_shared_reader::has_entry(std::string_view name) const {
  Connection_request request;
  request.path = std::string(name);
  request.accepted_types = k_type_none;
  request.accepted_encodings = k_encoding_none;
  return has_entry(request);
}

int Slpk_shared_reader::read(Connection_request& request) const {
  const int64_t offset = locate(request);
  if (offset < 0) {
    request.status = k_http_not_found;
    return k_read_no_entry;
  }
  Stream s(file_);
  uint8_t header[k_local_header_size];
  uint64_t size = 0;
  // Set before the steps below, so every failing return leaves status 500.
  request.status = k_http_internal_error;
  if (!read_local_header(header, s, static_cast<uint64_t>(offset), size, &request.path)) return k_read_failed;
  if (const int code = check_stored(header); code != k_read_ok) return code;
  if (const int code = read_checked_data(s, header, size, request.body); code != k_read_ok) return code;
  // An entry found without an encoding whose body is a gzip stream is reported as gz.
  if (request.encoding == k_encoding_none && is_gzip(request.body)) request.encoding = k_encoding_gz;
  request.status = k_http_ok;
  return k_read_ok;
}

int Slpk_shared_reader::read(std::string_view name, std::string& body) const {
  Connection_request request;
  request.path = std::string(name);
  request.accepted_types = k_type_none;
  request.accepted_encodings = k_encoding_none;
  const int code = read(request);
  // The body moves only on success, so a failed read leaves the caller's string unchanged.
  if (code == k_read_ok) body = std::move(request.body);
  return code;
}

std::shared_ptr<Slpk_reader_sequential> Slpk_shared_reader::sequential(std::string* problem) const {
  return make_sequential_view(shared_from_this(), file_, index_, index_differs_, problem);
}

Hash_index_use Slpk_shared_reader::hash_index() const {
  switch (index_.stored_index()) {
    case Stored_index_state::none: return Hash_index_use::absent;
    case Stored_index_state::disagrees: return Hash_index_use::refused;
    case Stored_index_state::used: break;
  }
  // A stored index that matched at open is still refused once a sequential walk found it
  // differing.
  return index_differs_ ? Hash_index_use::refused : Hash_index_use::used;
}

std::shared_ptr<Slpk_reader> get_reader(const std::string& key) {
  std::shared_ptr<Slpk_shared_reader> reader;
  {
    // Find-or-make runs under one lock, so concurrent callers with one key get the same reader.
    std::lock_guard lock(registry_mutex());
    std::shared_ptr<Slpk_registry> registry = registry_holder().lock();
    if (!registry) {
      registry = std::make_shared<Slpk_registry>();
      registry_holder() = registry;
    }
    std::weak_ptr<Slpk_shared_reader>& slot = registry->readers[key];
    reader = slot.lock();
    if (!reader) {
      reader = std::make_shared<Slpk_shared_reader>(registry);
      slot = reader;
    }
    // Forget readers whose holders are gone, so the map does not grow with every package.
    std::erase_if(registry->readers, [](const auto& kv) { return kv.second.expired(); });
  }
  // Opened outside the registry lock: a large package must not hold up other packages.
  if (!reader->open_once(path_of(key))) return nullptr;
  // On a failed open the reader is dropped here, unless another caller still holds it, and its
  // slot then expires.
  return reader;
}

}  // namespace
}  // namespace quarn::utl::detail

namespace quarn::utl {

std::shared_ptr<Slpk_reader> open_shared_slpk(const std::filesystem::path& path) {
  std::string text = detail::utf8_of(path);
  // "a\b.slpk/" and "a/b.slpk" thus share one reader; a path that becomes empty gives null.
  std::replace(text.begin(), text.end(), '\\', '/');
  if (!text.empty() && text.back() == '/') text.pop_back();
  if (text.empty()) return nullptr;
  return detail::get_reader(text);
}

std::shared_ptr<Slpk_reader_sequential> open_slpk_sequential(const std::filesystem::path& path) {
  const std::shared_ptr<Slpk_reader> package = open_shared_slpk(path);
  // A package that cannot be opened gives null without the reason sequential could report.
  return package ? package->sequential() : nullptr;
}

}  // namespace quarn::utl
