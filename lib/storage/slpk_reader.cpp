#include "storage/slpk_reader.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "storage/detail/archive_index.h"
#include "storage/entry_name.h"
#include "storage/uri.h"

namespace quarn::utl::detail {
namespace {

namespace fs = std::filesystem;

uint32_t crc32_of(const std::string& data) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  const auto* p = reinterpret_cast<const Bytef*>(data.data());
  for (uint64_t left = data.size(); left > 0;) {
    const uInt n = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
    crc = ::crc32(crc, p, n);
    p += n;
    left -= n;
  }
  return static_cast<uint32_t>(crc);
}

bool is_gzip(const std::string& body) {
  return body.size() >= 3 && static_cast<uint8_t>(body[0]) == 0x1F && static_cast<uint8_t>(body[1]) == 0x8B &&
         static_cast<uint8_t>(body[2]) == 0x08;
}

// Reads the data after a local header already read through `s`; 0, 2 or 3.
int read_checked_data(Stream& s, const uint8_t (&header)[k_local_header_size], uint64_t size, std::string& out) {
  // read_local_header checked that `size` bytes follow inside the file.
  out.resize(static_cast<size_t>(size));
  s.read(out.data(), size);
  if (s.failed()) return k_read_failed;
  const uint32_t stored_crc = load_le<uint32_t>(header + 14);
  // Some writers leave the CRC at 0; such entries are taken unchecked.
  if (stored_crc != 0 && stored_crc != crc32_of(out)) return k_read_crc_mismatch;
  return k_read_ok;
}

std::string utf8_of(const fs::path& path) {
  const std::u8string u = path.u8string();
  return std::string(u.begin(), u.end());
}

fs::path path_of(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

struct Slpk_registry;

class Slpk_shared_reader final : public Slpk_reader {
 public:
  explicit Slpk_shared_reader(std::shared_ptr<Slpk_registry> registry) : registry_(std::move(registry)) {}
  bool open_once(const fs::path& path);
  int has_entry(Connection_request& request) const override { return locate(request) < 0 ? 1 : 0; }
  int has_entry(std::string_view name) const override;
  int read(Connection_request& request) const override;
  int read(std::string_view name, std::string& body) const override;

 private:
  int64_t locate(Connection_request& request) const;
  bool try_candidate(Connection_request& request, const std::string& name, uint32_t type, uint32_t encoding,
                     int64_t& offset) const;

  std::shared_ptr<Slpk_registry> registry_;  // keeps the registry alive while readers are
  Archive_index_impl index_;
  std::unique_ptr<Shared_read_only_file> file_;
  std::mutex mutex_;
};

struct Slpk_registry {
  std::map<std::string, std::weak_ptr<Slpk_shared_reader>> readers;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}

std::weak_ptr<Slpk_registry>& registry_holder() {
  static std::weak_ptr<Slpk_registry> holder;
  return holder;
}

bool Slpk_shared_reader::open_once(const fs::path& path) {
  std::lock_guard lock(mutex_);
  if (file_) return true;
  if (!index_.open(path)) return false;
  auto file = std::make_unique<Shared_read_only_file_posix>();
  if (!file->open(path)) return false;
  file_ = std::move(file);
  return true;
}

bool Slpk_shared_reader::try_candidate(Connection_request& request, const std::string& name, uint32_t type,
                                       uint32_t encoding, int64_t& offset) const {
  uint64_t at = 0;
  if (index_.find(name, at) != 0) return false;
  request.encoding = encoding;
  request.content_type = type == k_type_none ? type_from_suffix(name) : type;
  request.status = k_http_ok;
  request.path = name;
  offset = static_cast<int64_t>(std::min<uint64_t>(at, INT64_MAX));
  return true;
}

int64_t Slpk_shared_reader::locate(Connection_request& request) const {
  int64_t offset = -1;
  for (uint32_t t = 1; t != 0 && t <= request.accepted_types; t <<= 1) {
    if ((request.accepted_types & t) == 0) continue;
    for (uint32_t e = 1; e != 0 && e <= request.accepted_encodings; e <<= 1) {
      if ((request.accepted_encodings & e) == 0) continue;
      if (try_candidate(request, make_entry_name(request.path, t, e), t, e, offset)) return offset;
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

int Slpk_shared_reader::has_entry(std::string_view name) const {
  Connection_request request;
  request.path = std::string(name);
  request.accepted_types = k_type_none;
  request.accepted_encodings = k_encoding_none;
  return has_entry(request);
}

int Slpk_shared_reader::read(Connection_request& request) const {
  const int64_t offset = locate(request);
  if (offset < 0 || !file_) {
    request.status = k_http_not_found;
    return k_read_no_entry;
  }
  Stream s(*file_);
  uint8_t header[k_local_header_size];
  uint64_t size = 0;
  request.status = k_http_internal_error;
  if (!read_local_header(header, s, static_cast<uint64_t>(offset), size, &request.path)) return k_read_failed;
  if (load_le<uint32_t>(header + 18) != load_le<uint32_t>(header + 22)) return k_read_not_stored;
  const int code = read_checked_data(s, header, size, request.body);
  if (code != k_read_ok) return code;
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
  if (code == k_read_ok) body = std::move(request.body);
  return code;
}

std::shared_ptr<Slpk_reader> get_reader(const std::string& key) {
  std::shared_ptr<Slpk_shared_reader> reader;
  {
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
  return reader;
}

class Slpk_reader_seq_impl final : public Slpk_reader_sequential {
 public:
  int open(const fs::path& path);
  int read_entry(uint64_t index, std::string* data, Entry_info* info) const override;
  uint64_t entry_count() const override { return offsets_ ? offsets_->size() : 0; }
  bool entry_offset(uint64_t index, uint64_t& offset) const override;
  std::shared_ptr<Slpk_reader_sequential> clone() const override;

 private:
  fs::path path_;
  std::shared_ptr<const std::vector<uint64_t>> offsets_;
  std::unique_ptr<Shared_read_only_file> file_;
};

int Slpk_reader_seq_impl::open(const fs::path& path) {
  if (file_) return k_read_already_open;
  Archive_index_impl index;
  if (!index.open(path)) return k_read_failed;
  auto offsets = std::make_shared<std::vector<uint64_t>>(static_cast<size_t>(index.record_count()));
  for (uint64_t i = 0; i < offsets->size(); ++i) index.entry_offset(i, (*offsets)[static_cast<size_t>(i)]);
  auto file = std::make_unique<Shared_read_only_file_posix>();
  if (!file->open(path)) return k_read_failed;
  std::sort(offsets->begin(), offsets->end());
  path_ = path;
  offsets_ = std::move(offsets);
  file_ = std::move(file);
  return k_read_ok;
}

bool Slpk_reader_seq_impl::entry_offset(uint64_t index, uint64_t& offset) const {
  if (index >= entry_count()) return false;
  offset = (*offsets_)[static_cast<size_t>(index)];
  return true;
}

int Slpk_reader_seq_impl::read_entry(uint64_t index, std::string* data, Entry_info* info) const {
  if (index >= entry_count()) return k_read_bad_index;
  Entry_info local;
  Entry_info& out = info != nullptr ? *info : local;
  out.name.clear();
  Stream s(*file_);
  uint8_t header[k_local_header_size];
  uint64_t size = 0;
  if (!read_local_header(header, s, (*offsets_)[static_cast<size_t>(index)], size, &out.name, &out.stored_absolute))
    return k_read_failed;
  if (load_le<uint32_t>(header + 18) != load_le<uint32_t>(header + 22)) return k_read_not_stored;
  out.encoding = load_le<uint16_t>(header + 8) == 8 ? k_encoding_gz : k_encoding_none;
  out.size = size;
  out.type = type_from_suffix(out.name);
  if (data == nullptr) return k_read_ok;
  const int code = read_checked_data(s, header, size, *data);
  if (code != k_read_ok) return code;
  if (is_gzip(*data)) out.encoding = k_encoding_gz;
  return k_read_ok;
}

std::shared_ptr<Slpk_reader_sequential> Slpk_reader_seq_impl::clone() const {
  auto file = std::make_unique<Shared_read_only_file_posix>();
  if (!file_ || !file->open(path_)) return nullptr;
  auto copy = std::make_shared<Slpk_reader_seq_impl>();
  copy->path_ = path_;
  copy->offsets_ = offsets_;
  copy->file_ = std::move(file);
  return copy;
}

}  // namespace
}  // namespace quarn::utl::detail

namespace quarn::utl {

std::shared_ptr<Slpk_reader> open_shared_slpk(const std::filesystem::path& path) {
  std::string text = detail::utf8_of(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  if (!text.empty() && text.back() == '/') text.pop_back();
  if (text.find("file://") != std::string::npos) text = detail::utf8_of(file_uri_to_path(text));
  if (text.empty()) return nullptr;
  return detail::get_reader(text);
}

std::shared_ptr<Slpk_reader_sequential> open_slpk_sequential(const std::filesystem::path& path) {
  std::string text = detail::utf8_of(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  const Uri uri = Uri::parse(text);
  const std::filesystem::path file = uri.scheme == "file" ? uri.to_file_path() : path;
  auto reader = std::make_shared<detail::Slpk_reader_seq_impl>();
  if (reader->open(file) != k_read_ok) return nullptr;
  return reader;
}

}  // namespace quarn::utl
