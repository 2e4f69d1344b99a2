#include "storage/cloud/cloud_extract.h"

#include <charconv>
#include <limits>

#include "storage/cloud/cloud_http.h"
#include "storage/cloud/cloud_naming.h"
#include "storage/detail/zip_format.h"
#include "storage/entry_name.h"
#include "storage/uri.h"
#include "utl/message_ids.h"
#include "utl/safe_path.h"

namespace quarn::utl {

namespace {

constexpr int32_t k_no_client = 0;  // failed_status_ of an open without a connected client

std::string decimal(int64_t value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

std::string store_answer(int32_t status) {
  switch (status) {
    case k_cloud_no_response: return "the store did not answer";
    case k_cloud_bad_body: return "the store answered with a body of the wrong size";
    case k_cloud_refused_input: return "the request could not be sent";
    default: return "the store answered " + decimal(status);
  }
}

// Shared by the consumer threads of one extract.
struct Blob_extract {
  const Shared_read_only_blob& blob;
  Slpk_writer& writer;
  Basic_tracker* tracker;
  std::atomic<int64_t> copied{0};
  std::atomic<int64_t> next_report{0};
  int64_t step = 0;
  std::atomic<int64_t> failed_offset{-1};  // of the first failed ranged read
};

error_code_t read_blob(Blob_extract& x, uint64_t offset, uint32_t wanted, std::byte* destination, uint32_t& read) {
  const uint64_t size = x.blob.size();
  const uint64_t n = offset < size ? std::min<uint64_t>(wanted, size - offset) : 0;
  read = static_cast<uint32_t>(n);
  if (n == 0) return k_stream_end_of_data;
  if (!x.blob.read(offset, destination, n)) {
    int64_t none = -1;
    x.failed_offset.compare_exchange_strong(none, static_cast<int64_t>(offset));
    return k_stream_read_failed;
  }
  return n == wanted ? k_stream_ok : k_stream_end_of_data;
}

// Each consumer thread keeps one buffer across entries: an entry costs no allocation once the
// buffer has grown to the largest size seen.
std::string& thread_buffer() {
  thread_local std::string buffer;
  return buffer;
}

error_code_t refuse_write(const Blob_extract& x, const std::string& shown_name) {
  log_error1(x.tracker, msg::IDS_I3S_IO_WRITE_FAILED, shown_name);
  return k_stream_write_failed;
}

error_code_t refuse_read(const Blob_extract& x, const std::string& name) {
  log_error1(x.tracker, msg::IDS_I3S_IO_READ_FAILED, name);
  return k_stream_write_failed;
}

void report_progress(Blob_extract& x, uint64_t bytes) {
  const int64_t copied = x.copied.fetch_add(static_cast<int64_t>(bytes)) + static_cast<int64_t>(bytes);
  if (!x.tracker) return;
  // Test and advance are separate steps: two consumers crossing together may report twice or
  // skip one report, which only thins the progress line.
  if (copied > x.next_report.load()) {
    x.next_report.fetch_add(x.step);
    x.tracker->report_progress(copied);
  }
}

error_code_t consume_entry(Blob_extract& x, std::unique_ptr<File_stream_view> view) {
  const uint64_t size = view->size();
  if (size == 0) return k_stream_ok;
  std::string name = view->name();
  // As the local copy does: a stored leading separator is refused, not guessed at.
  const bool absolute = name.starts_with('/') || name.starts_with('\\');
  normalize_entry_path(name);
  // The package's own lookup table, no part of the layer (the local copy leaves it out too).
  if (!absolute && name == detail::k_hash_index_name) return k_stream_ok;
  if (absolute || !is_safe_relative_path(name) || size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return refuse_write(x, absolute ? "/" + name : name);
  // The bytes go out as stored: a deflated entry would be written still packed under its name.
  const Stream_entry_header header = view->header();  // a copy: the view goes before the write
  if (header.method != 0 || header.size != header.packed_size) return refuse_read(x, name);
  std::string& data = thread_buffer();
  data.resize(size);
  if (!view->read(data.data(), size)) return refuse_read(x, name);
  view.reset();  // gives its ranges back before the write, which may wait for the store
  if (header.crc != 0 && detail::crc32_of(data.data(), size) != header.crc) return refuse_read(x, name);
  uint32_t type = k_type_none;
  uint32_t encoding = k_encoding_none;
  deduce_type_and_encoding(name, type, encoding);
  if (!x.writer.append_file(name, data.data(), static_cast<int32_t>(size), type, encoding))
    return refuse_write(x, name);
  if (x.tracker && x.tracker->is_canceled()) return k_stream_canceled;  // the stream says so
  report_progress(x, size);
  return k_stream_ok;
}

// Why the stream stopped, for the message naming the package; empty when a message was posted
// already (a refused entry, a cancel).
std::string stream_failure(const Blob_extract& x, error_code_t code, const Stream_ranges& ranges) {
  switch (code) {
    case k_stream_read_failed:
      return x.blob.failure() + " reading from byte " + decimal(x.failed_offset.load());
    case k_stream_entry_too_large:
      return "an entry needs more than the " + decimal(int64_t{ranges.size} * ranges.count) +
             " bytes this copy holds in memory";
    case k_stream_truncated: return "the package ends before its central directory";
    case k_stream_bad_signature: return "a record where an entry should begin is not a local file header";
    case k_stream_write_failed:
    case k_stream_canceled: return {};
    default: return "stopped with code " + decimal(code);
  }
}

}  // namespace

bool Shared_read_only_blob::open(const std::filesystem::path& location) {
  const std::string text = location.string();
  const Uri uri(text);
  return open(make_blob_store(uri.scheme), split_cloud_path(text));
}

bool Shared_read_only_blob::open(std::unique_ptr<Blob_store> store, const Blob_address& address) {
  store_ = std::move(store);
  address_ = address;
  size_ = 0;
  if (!store_) {
    failed_status_.store(k_no_client);
    return false;
  }
  Blob_properties properties;
  const int32_t status = store_->head(address_, properties);
  if (status != k_blob_ok) {
    failed_status_.store(status);
    return false;
  }
  size_ = properties.size;
  return true;
}

bool Shared_read_only_blob::read(uint64_t offset, void* buffer, uint64_t size) const {
  if (!store_ || !detail::fits(offset, size, size_)) return false;
  const int32_t status = store_->get_range(address_, buffer, size, offset);
  if (status == k_blob_ok) return true;
  failed_status_.store(status);
  return false;
}

std::string Shared_read_only_blob::failure() const {
  const int32_t status = failed_status_.load();
  if (status == k_no_client) return "no client of the store is connected";
  return store_answer(status);
}

bool extract_slpk_from_blob(std::string_view location, Slpk_writer& writer, int32_t readers, int32_t consumers,
                            const std::shared_ptr<Basic_tracker>& tracker) {
  Shared_read_only_blob blob;
  const std::string shown = display_location(location);
  if (!blob.open(std::filesystem::path(std::string(location))))
    return log_error1(tracker, msg::IDS_SLL_IO_READ_FAILED, shown + ": " + blob.failure());
  return extract_slpk_from_blob(blob, shown, writer, readers, consumers, tracker);
}

bool extract_slpk_from_blob(const Shared_read_only_blob& blob, std::string_view shown, Slpk_writer& writer,
                            int32_t readers, int32_t consumers, const std::shared_ptr<Basic_tracker>& tracker,
                            const Stream_ranges& ranges) {
  Blob_extract x{blob, writer, tracker.get()};
  x.step = static_cast<int64_t>(blob.size() / 100);
  x.next_report.store(x.step);
  if (tracker) tracker->set_progress_total(static_cast<int64_t>(blob.size()));
  const error_code_t code = read_file_in_parallel(
      [&x](uint64_t offset, uint32_t wanted, std::byte* destination, uint32_t& read) {
        return read_blob(x, offset, wanted, destination, read);
      },
      [&x](std::unique_ptr<File_stream_view> view) { return consume_entry(x, std::move(view)); }, readers, consumers,
      tracker, ranges);
  if (code == k_stream_ok) return true;
  const std::string why = stream_failure(x, code, ranges);
  if (!why.empty()) log_error1(tracker, msg::IDS_SLL_IO_READ_FAILED, std::string(shown) + ": " + why);
  return false;
}

}  // namespace quarn::utl
