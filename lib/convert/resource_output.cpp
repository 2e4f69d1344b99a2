/*
 * Compresses and stores the resources of an output layer. prepare_resource gzips data whose type
 * is not compressed already, using a Gzip_buffer_pool that lends reusable scratch buffers under a
 * mutex and adds each compression's thread CPU time to one process-wide counter. put_resource
 * forms the entry path, maps png and dds to their stored types, rejects sizes beyond 32 bits,
 * appends to the Slpk_writer and logs any failure. write_resource runs the two in that order, so
 * the size written is the compressed one.
 */
#include "convert/resource_output.h"

#include <atomic>
#include <ctime>
#include <climits>

#include "storage/entry_name.h"
#include "utl/message_ids.h"
#include "utl/path.h"

namespace quarn::i3s {

namespace {

std::atomic<int64_t>& gzip_busy() {
  // This function-local static is created once and shared by every pool and thread.
  static std::atomic<int64_t> nanoseconds{0};
  return nanoseconds;
}

// The calling thread's processor time: what compressing cost, whatever else the machine runs.
int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // For example, 2 s and 5 ns give 2000000005.
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

int64_t gzip_busy_nanoseconds() { return gzip_busy().load(std::memory_order_relaxed); }

std::unique_ptr<Gzip_buffer_pool::Buffers> Gzip_buffer_pool::take() {
  {
    // The lock covers only the free list; a new Buffers is created after it is released.
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      std::unique_ptr<Buffers> b = std::move(free_.back());
      free_.pop_back();
      return b;
    }
  }
  return std::make_unique<Buffers>();
}

void Gzip_buffer_pool::give_back(std::unique_ptr<Buffers> buffers) {
  std::lock_guard lock(mutex_);
  free_.push_back(std::move(buffers));
}

size_t Gzip_buffer_pool::free_count() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

bool Gzip_buffer_pool::compress(std::string_view input, std::string& out) {
  std::unique_ptr<Buffers> b = take();
  // clear empties the reused string but keeps its capacity.
  b->output.clear();
  const int64_t start = thread_cpu_ns();
  const bool ok = utl::gzip_compress(use_arena_ ? &b->arena : nullptr, input, b->output);
  // A relaxed add is enough, since the counter is only summed and read, never used to order other
  // memory.
  gzip_busy().fetch_add(thread_cpu_ns() - start, std::memory_order_relaxed);
  // The caller keeps the stream; the pool keeps the caller's old storage for the next output.
  if (ok) out.swap(b->output);
  // The buffers go back to the free list whether or not compression succeeded.
  give_back(std::move(b));
  return ok;
}

bool is_compressed_type(uint32_t type) {
  return type == utl::k_type_jpg || type == utl::k_type_png || type == utl::k_type_basis || type == utl::k_type_ktx2;
}

std::string resource_path(std::string_view node_path, std::string_view name) {
  std::string path(node_path);
  // A separator is added only when the folder does not already end in one. For example, "nodes/3"
  // and "3dNodeIndexDocument.json" become "nodes/3/3dNodeIndexDocument.json" before normalising.
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += name;
  utl::normalize_path(path);
  return path;
}

status_t prepare_resource(utl::Tracker_arg trk, std::string_view name, std::string_view node_path, std::string& data,
                          uint32_t type, Gzip_buffer_pool& pool, uint32_t& encoding) {
  encoding = utl::k_encoding_none;
  // Already-compressed types keep encoding none and their bytes untouched.
  if (is_compressed_type(type)) return k_status_success;
  if (!pool.compress(data)) {
    utl::log_error2(trk, msg::IDS_I3S_COMPRESSION_ERROR, resource_path(node_path, name), "GZIP");
    return msg::IDS_I3S_COMPRESSION_ERROR;
  }
  encoding = utl::k_encoding_gz;
  return k_status_success;
}

status_t put_resource(utl::Tracker_arg trk, utl::Slpk_writer& output, std::string_view name, std::string_view node_path,
                      const void* bytes, uint64_t size, uint32_t type, uint32_t encoding, int64_t* written) {
  const std::string path = resource_path(node_path, name);
  // A png is handed on as bin, and a dds as bin.dds.
  if (type == utl::k_type_png) type = utl::k_type_bin;
  if (type == utl::k_type_dds) type = utl::k_type_bin_dds;
  // The package's size field is 32 bits: a larger resource must fail here, never wrap.
  const bool fits = size <= static_cast<uint64_t>(INT32_MAX);
  // When the size does not fit, append_file is never called because of short-circuiting.
  if (!fits || !output.append_file(path, bytes, static_cast<int32_t>(fits ? size : 0), type, encoding)) {
    std::string reason = fits ? output.failure_reason() : "the resource is larger than 2 GiB";
    std::string shown = "SLPK://" + path;
    if (!reason.empty()) shown += ": " + reason;
    utl::log_error1(trk, msg::IDS_I3S_IO_WRITE_FAILED, shown);
    return msg::IDS_I3S_IO_WRITE_FAILED;
  }
  // `written` is set only on success.
  if (written) *written = static_cast<int64_t>(size);
  return k_status_success;
}

status_t write_resource(utl::Tracker_arg trk, utl::Slpk_writer& output, std::string_view name,
                        std::string_view node_path, std::string& data, uint32_t type, Gzip_buffer_pool& pool,
                        int64_t* written) {
  uint32_t encoding = utl::k_encoding_none;
  const status_t s = prepare_resource(trk, name, node_path, data, type, pool, encoding);
  if (s != k_status_success) return s;
  // The data may have been replaced by its gzip stream at this point, so its size is the
  // compressed size.
  return put_resource(trk, output, name, node_path, data.data(), data.size(), type, encoding, written);
}

}  // namespace quarn::i3s
