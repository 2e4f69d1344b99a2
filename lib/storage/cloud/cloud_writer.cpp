/*
 * Uploads layer entries to a cloud container through a bounded producer–consumer queue. create
 * splits the location into container and key prefix and starts the upload threads. append_file
 * copies each entry once, names it with name_entry_objects and enqueues one job per object key,
 * waiting while the queue is full. upload_loop threads pop jobs and put them; the first failed put
 * switches the shared state to failed, which stops both producers and uploaders. save and the
 * destructor move a running writer to closing and join the threads, which first drain the queue.
 */
#include "storage/cloud/cloud_writer.h"

#include <algorithm>
#include <cstring>

#include "storage/cloud/cloud_naming.h"
#include "utl/text.h"

namespace quarn::utl {

// One object to store. The bytes are shared by the two objects of a sublayer's layer document.
struct Cloud_writer::Job {
  Blob_address address;
  Blob_properties properties;
  // Shared, so the two jobs of a sublayer's layer document use one copy of the bytes, freed with
  // the last job.
  std::shared_ptr<const std::byte[]> data;
};

// Thread count and capacity are raised to at least 1 so some thread drains a queue that can hold a
// job. A queue_bytes of 0 still lets one job through, alone.
Cloud_writer::Cloud_writer(std::unique_ptr<Blob_store> store, int32_t thread_count, uint32_t capacity,
                           uint64_t queue_bytes)
    : store_(std::move(store)), thread_count_(std::max(thread_count, 1)), capacity_(std::max<uint32_t>(capacity, 1)),
      queue_bytes_(queue_bytes) {}

Cloud_writer::~Cloud_writer() { close_and_join(); }

bool Cloud_writer::create(const std::filesystem::path& path, int) {
  // A second create, or one without a store, is refused so threads are never started twice.
  if (!store_ || created_) return false;
  std::string location = path.string();
  std::replace(location.begin(), location.end(), '\\', '/');
  const Blob_address where = split_cloud_path(location);
  container_ = where.container;
  key_prefix_ = where.key;
  try {
    for (int32_t i = 0; i < thread_count_; ++i) threads_.emplace_back([this] { upload_loop(); });
  } catch (const std::system_error&) {
    // If some threads started before one failed, the writer runs with those. With none, created_
    // stays false and every append is refused.
    if (threads_.empty()) return false;  // fewer threads still upload everything
  }
  created_ = true;
  return true;
}

bool Cloud_writer::append_file(std::string_view path, const void* data, int32_t size, uint32_t type,
                               uint32_t encoding) {
  if (!created_ || container_.empty() || path.empty() || !data || size < 1) return false;
  Entry_objects objects;
  if (!name_entry_objects(path, type, encoding, key_prefix_, objects)) return false;
  // Set after naming, because name_entry_objects resets the properties.
  objects.properties.size = static_cast<uint64_t>(size);
  std::shared_ptr<std::byte[]> bytes;
  try {
    bytes = std::make_shared_for_overwrite<std::byte[]>(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Copied so the caller may reuse its buffer as soon as append_file returns.
  std::memcpy(bytes.get(), data, static_cast<size_t>(size));
  bool stored = false;
  for (std::string& key : objects.keys) {
    auto job = std::make_unique<Job>(Job{{container_, std::move(key)}, objects.properties, bytes});
    stored = enqueue(std::move(job));
    // If a later key's enqueue fails, jobs already queued for earlier keys stay queued.
    if (!stored) return false;
  }
  return stored;
}

bool Cloud_writer::enqueue(std::unique_ptr<Job> job) {
  // Read before the job is moved into the queue.
  const uint64_t size = job->properties.size;
  std::unique_lock lock(mutex_);
  // A job larger than the byte budget still goes, alone: it cannot be split.
  not_full_.wait(lock, [&] {
    // Waits while capacity_ jobs are queued or the job exceeds the remaining budget. The min keeps
    // the subtraction from wrapping once a lone oversized job has pushed queued_bytes_ past the
    // budget. With a budget of 100 and 80 bytes queued, a 30-byte job waits and a 20-byte job
    // goes.
    return state_ != k_cloud_writer_running ||
           (queue_.size() < capacity_ && (queue_.empty() || size <= queue_bytes_ - std::min(queue_bytes_, queued_bytes_)));
  });
  // After save or a failure the job is not stored, and the caller hears so.
  if (state_ != k_cloud_writer_running) return false;
  queued_bytes_ += size;
  queue_.push_back(std::move(job));
  lock.unlock();
  not_empty_.notify_one();
  return true;
}

void Cloud_writer::upload_loop() {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(mutex_);
      // Wakes on a job or on any change of state, so closing or failure ends idle threads.
      not_empty_.wait(lock, [&] { return state_ != k_cloud_writer_running || !queue_.empty(); });
      // Closing drains the queue; a failed writer sends nothing more.
      if (state_ == k_cloud_writer_failed || queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= job->properties.size;
    }
    // All producers are woken, since the freed slot and bytes may let several through.
    not_full_.notify_all();
    const int32_t status = store_->put(job->address, job->properties, job->data.get());
    if (status == k_blob_ok) continue;
    {
      std::lock_guard lock(mutex_);
      // Only the first failure's text is kept; later failing puts leave it unchanged.
      if (state_ != k_cloud_writer_failed) {
        state_ = k_cloud_writer_failed;
        failure_ = "the store answered " + decimal(status) + " for " + job->address.key;
      }
    }
    // Wakes producers so their enqueue returns false, and other threads so they stop.
    not_full_.notify_all();
    not_empty_.notify_all();
  }
}

void Cloud_writer::close_and_join() {
  {
    std::lock_guard lock(mutex_);
    // A failed writer stays failed, so save still reports false.
    if (state_ == k_cloud_writer_running) state_ = k_cloud_writer_closing;
  }
  not_empty_.notify_all();
  not_full_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

bool Cloud_writer::save() {
  close_and_join();
  std::lock_guard lock(mutex_);
  // True only when create succeeded and no put failed; a second save returns the same.
  return created_ && state_ != k_cloud_writer_failed;
}

std::string Cloud_writer::failure_reason() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

std::unique_ptr<Slpk_writer> Cloud_slpk_writer_factory::create(std::string_view location) {
  const size_t sep = location.find("://");
  const std::string scheme = to_lower_ascii(sep == std::string_view::npos ? location : location.substr(0, sep));
  std::unique_ptr<Blob_store> store = make_blob_store(scheme);
  if (!store) return nullptr;
  return std::make_unique<Cloud_writer>(std::move(store));
}

}  // namespace quarn::utl
