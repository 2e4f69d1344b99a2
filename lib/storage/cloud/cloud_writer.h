#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "storage/cloud/blob_store.h"
#include "storage/slpk_writer.h"
#include "storage/writer_registry.h"

namespace quarn::utl {

// Writer states.
inline constexpr int32_t k_cloud_writer_running = 0;
inline constexpr int32_t k_cloud_writer_closing = 1;
inline constexpr int32_t k_cloud_writer_failed = 2;

// The writer of a cloud destination: every appended entry becomes one object (two for a
// sublayer's layer document) of the destination container, named and typed for reading as a
// scene service (storage/cloud/cloud_naming.h). append_file copies the entry into a job and
// queues it; upload threads put the jobs. The queue holds at most `capacity` jobs and
// `queue_bytes` bytes (one larger job goes alone), so memory stays bounded however fast
// producers append: a producer waits while the queue is full. The first failed put fails the writer: queued jobs are dropped,
// later appends and save answer false.
class Cloud_writer final : public Slpk_writer {
 public:
  static constexpr int32_t k_default_threads = 32;
  static constexpr uint32_t k_default_capacity = 512;
  static constexpr uint64_t k_queue_bytes = uint64_t{1} << 30;

  explicit Cloud_writer(std::unique_ptr<Blob_store> store, int32_t thread_count = k_default_threads,
                        uint32_t capacity = k_default_capacity, uint64_t queue_bytes = k_queue_bytes);
  // Waits for the queued uploads (none are sent once the writer has failed).
  ~Cloud_writer() override;
  Cloud_writer(const Cloud_writer&) = delete;
  Cloud_writer& operator=(const Cloud_writer&) = delete;

  // Takes container and key prefix from the location ('\' read as '/') and starts the upload
  // threads; the flags are ignored (a cloud output never resumes). False without a blob store or
  // when no thread starts.
  bool create(const std::filesystem::path& path, int flags) override;
  bool create_on_stream(std::shared_ptr<Output_stream>) override { return false; }
  // False, and nothing queued, for an empty container or path, no data, a size below 1, a name
  // no header can carry, a writer not created, closing (after save) or failed.
  bool append_file(std::string_view path, const void* data, int32_t size, uint32_t type, uint32_t encoding) override;
  // Waits until every queued upload is done; false when any failed or the writer was not created.
  bool save() override;
  // Uploaded objects cannot be withdrawn.
  bool discard() override { return false; }
  bool flush() override { return true; }

  // Why the writer failed ("the store answered 403 for <key>"), empty while it has not.
  std::string failure_reason() const override;

 private:
  struct Job;
  bool enqueue(std::unique_ptr<Job> job);
  void upload_loop();
  void close_and_join();

  std::unique_ptr<Blob_store> store_;
  std::string container_;
  std::string key_prefix_;
  int32_t thread_count_;
  uint32_t capacity_;
  uint64_t queue_bytes_;
  bool created_ = false;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<std::unique_ptr<Job>> queue_;
  uint64_t queued_bytes_ = 0;
  int32_t state_ = k_cloud_writer_running;
  std::string failure_;
  std::vector<std::thread> threads_;
};

// Makes the writer of an "s3", "oss", "gs" or "az" location over a blob store of the scheme's
// connected client; null when that family is not connected.
class Cloud_slpk_writer_factory final : public Slpk_writer_factory {
 public:
  std::unique_ptr<Slpk_writer> create(std::string_view location) override;
};

}  // namespace quarn::utl
