#include "storage/parallel_file_stream.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "storage/detail/zip_format.h"
#include "utl/message_ids.h"

namespace quarn::utl {

namespace {

using namespace detail;

constexpr uint16_t k_flag_data_descriptor = 0x0008;
// What follows the data of an entry written with a data descriptor: CRC and two 32-bit sizes,
// after an optional signature.
constexpr uint64_t k_descriptor_rest = 8;
constexpr uint64_t k_descriptor_signed_rest = 12;

// Slots bound the ranges alive: a reader takes one before it makes a range, the range gives it
// back when its last user lets go of it.
struct Range_pool {
  explicit Range_pool(uint32_t count) : slots(count) {}
  std::counting_semaphore<> slots;
  std::atomic<bool> stopped{false};
};

// One range of the file. Its users (the walker until it passes the range, every view that
// holds bytes of it) share it; the last one returns its slot.
struct Range_data {
  Range_data(std::shared_ptr<Range_pool> owner, uint64_t index, uint32_t capacity)
      : bytes(std::make_unique_for_overwrite<std::byte[]>(capacity)), sequence(index), pool(std::move(owner)) {}
  ~Range_data() { pool->slots.release(); }
  Range_data(const Range_data&) = delete;
  Range_data& operator=(const Range_data&) = delete;

  std::unique_ptr<std::byte[]> bytes;
  uint64_t sequence;  // covers the file from sequence × range size
  uint32_t filled = 0;
  bool end = false;  // the read reached the end of the file
  std::shared_ptr<Range_pool> pool;
};
using Range_ptr = std::shared_ptr<const Range_data>;

class View_impl final : public File_stream_view {
 public:
  View_impl(std::string name, const Stream_entry_header& header) : name_(std::move(name)), header_(header) {}

  bool read(void* destination, uint64_t count) override {
    if (count > header_.packed_size) return false;
    auto* out = static_cast<std::byte*>(destination);
    uint64_t before = 0;  // entry bytes in the ranges already passed
    for (size_t i = 0; i < ranges_.size() && before < count; ++i) {
      if (!ranges_[i]) return false;  // given up by an earlier read
      const uint64_t skip = i == 0 ? start_ : 0;
      const uint64_t here = std::min<uint64_t>(ranges_[i]->filled - skip, header_.packed_size - before);
      const uint64_t take = std::min(here, count - before);
      if (out) {
        std::memcpy(out, ranges_[i]->bytes.get() + skip, take);
        out += take;
      }
      before += take;
      if (take == here) ranges_[i].reset();
    }
    return before == count;
  }
  const std::string& name() const override { return name_; }
  uint64_t size() const override { return header_.packed_size; }
  const Stream_entry_header& header() const override { return header_; }

  // Walker side: the entry's bytes begin at `start` of the first range it records.
  void record(const Range_ptr& range, uint64_t start) {
    if (ranges_.empty()) start_ = start;
    if (ranges_.empty() || ranges_.back() != range) ranges_.push_back(range);
  }

 private:
  std::string name_;
  Stream_entry_header header_;
  uint64_t start_ = 0;
  std::vector<Range_ptr> ranges_;
};

// One call of read_file_in_parallel: the shared state of its readers, walker and consumers.
class Stream_run {
 public:
  Stream_run(const Stream_read_function& read, const Stream_entry_consumer& consume,
             const std::shared_ptr<Basic_tracker>& tracker, const Stream_ranges& ranges)
      : read_(read),
        consume_(consume),
        tracker_(tracker),
        range_size_(std::max<uint32_t>(ranges.size, 1)),
        range_count_(std::max<uint32_t>(ranges.count, 1)),
        pool_(std::make_shared<Range_pool>(range_count_)) {}

  error_code_t run(int32_t readers, int32_t consumers) {
    readers_ = std::max(readers, 1);
    consumers_ = std::max(consumers, 1);
    const bool started = start_threads(readers_, reader_threads_, [this] { reader_loop(); }) &&
                         start_threads(consumers_, consumer_threads_, [this] { consumer_loop(); });
    if (!started) stop_stream(k_stream_read_failed);
    if (result_.load() == k_stream_ok) walk();
    finish();
    return result_.load();
  }

 private:
  template <class Body>
  bool start_threads(int32_t count, std::vector<std::thread>& threads, Body body) {
    try {
      for (int32_t i = 0; i < count; ++i) threads.emplace_back(body);
    } catch (const std::system_error&) {
      // Fewer threads only slow the stream down; none would leave the walker waiting forever.
    }
    return !threads.empty();
  }

  // The first stop wins: the code that caused it is the one worth reporting, and a walker that
  // runs dry because of it must not replace it by a truncation.
  void stop_stream(error_code_t code) {
    error_code_t expected = k_stream_ok;
    result_.compare_exchange_strong(expected, code);
    // Said once, whoever saw the cancel first; a tracker failed by an error message was not
    // canceled by anybody.
    if (code == k_stream_canceled && tracker_ && tracker_->is_canceled() && !cancel_posted_.exchange(true))
      tracker_->log(k_level_error, msg::IDS_SLL_USER_CANCELED, 0, nullptr);
    stop_pool();
    {
      std::lock_guard lock(queue_mutex_);
      for (int32_t i = 0; i < consumers_; ++i) queue_.push_back(nullptr);
    }
    queue_cv_.notify_all();
    stop_sequence();
  }

  void stop_pool() {
    if (!pool_->stopped.exchange(true)) pool_->slots.release(readers_);
  }

  void stop_sequence() {
    if (sequence_stopped_.exchange(true)) return;
    std::lock_guard lock(sequence_mutex_);  // a walker between its check and its wait hears this
    published_cv_.notify_all();
  }

  // ---- readers

  void reader_loop() {
    while (result_.load() == k_stream_ok) {
      if (pool_->stopped.load()) return;
      pool_->slots.acquire();
      if (pool_->stopped.load()) {
        pool_->slots.release();  // passes the wake-up on
        return;
      }
      const uint64_t sequence = next_sequence_.fetch_add(1);
      std::shared_ptr<Range_data> range;
      try {
        range = std::make_shared<Range_data>(pool_, sequence, range_size_);
      } catch (const std::bad_alloc&) {
        pool_->slots.release();
        stop_stream(k_stream_read_failed);
        return;
      }
      const error_code_t code = read_range(*range);
      if (code != k_stream_ok && code != k_stream_end_of_data) {
        stop_stream(code);
        return;
      }
      range->end = code == k_stream_end_of_data;
      {
        std::lock_guard lock(sequence_mutex_);
        published_.push_back(std::move(range));
      }
      published_cv_.notify_one();
      if (code == k_stream_end_of_data) return;
    }
  }

  error_code_t read_range(Range_data& range) {
    uint32_t got = 0;
    error_code_t code;
    try {
      code = read_(range.sequence * range_size_, range_size_, range.bytes.get(), got);
    } catch (...) {
      return k_stream_read_failed;
    }
    // Every range but the last must be full, or the offsets of the ranges after it would be wrong.
    if ((code == k_stream_ok && got != range_size_) || (code == k_stream_end_of_data && got > range_size_))
      return k_stream_read_failed;
    range.filled = got;
    return code;
  }

  // ---- walker (the calling thread)

  // Moves the published ranges that continue the file onto the ordered list; waits for one.
  bool fetch() {
    std::unique_lock lock(sequence_mutex_);
    for (;;) {
      bool moved = false;
      for (bool again = true; again;) {
        again = false;
        const uint64_t wanted = consumed_ + ordered_.size();
        auto it = std::find_if(published_.begin(), published_.end(),
                               [wanted](const Range_ptr& r) { return r->sequence == wanted; });
        if (it != published_.end()) {
          ordered_.push_back(std::move(*it));
          published_.erase(it);
          moved = again = true;
        }
      }
      if (moved) return true;
      if (sequence_stopped_.load()) return false;
      published_cv_.wait(lock);
    }
  }

  // Passes `n` bytes in file order, copying them to `out` when given and recording the ranges
  // that hold them in `view` when given. False when the data ended or the stream stopped first.
  bool advance(uint64_t n, std::byte* out, View_impl* view) {
    while (n > 0) {
      if (sequence_stopped_.load()) return false;
      if (ordered_.empty() && !fetch()) return false;
      const Range_ptr& range = ordered_.front();
      const uint64_t take = std::min<uint64_t>(n, range->filled - position_);
      if (out) {
        std::memcpy(out, range->bytes.get() + position_, take);
        out += take;
      }
      if (view && take > 0) view->record(range, position_);
      position_ += take;
      offset_ += take;
      n -= take;
      // Each pass takes bytes or drops a range, so the loop ends.
      if (position_ == range->filled) {
        if (range->end) sequence_stopped_.store(true);
        ordered_.pop_front();
        ++consumed_;
        position_ = 0;
      }
    }
    return true;
  }

  // The ranges an entry of `size` bytes from the walker's offset touches; every range but the
  // last is full, so a range's number is its file offset divided by the range size.
  uint64_t ranges_spanned(uint64_t size) const {
    if (size == 0) return 0;
    return (offset_ + size - 1) / range_size_ - offset_ / range_size_ + 1;
  }

  bool tracker_stops() const { return tracker_ && !tracker_->is_ok(); }

  void walk() {
    if (tracker_stops()) return stop_stream(k_stream_canceled);
    while (result_.load() == k_stream_ok) {
      const error_code_t code = walk_one();
      if (code == k_stream_end_of_data) return;  // the central directory: the entries are all queued
      if (code == k_stream_truncated) {
        // Nothing is wrong with the entries before the cut: they are still delivered, and the
        // call fails once they are.
        walk_end_ = k_stream_truncated;  // a stop that ran the walk dry has set the result already
        return;
      }
      if (code != k_stream_ok) return stop_stream(code);
      if (tracker_stops()) return stop_stream(k_stream_canceled);
    }
  }

  // Queues the entry at the walker's position. k_stream_end_of_data at the central directory.
  error_code_t walk_one() {
    uint8_t local[k_local_header_size];
    if (!advance(sizeof local, reinterpret_cast<std::byte*>(local), nullptr)) return k_stream_truncated;
    const uint32_t signature = k_signature.load(local);
    if (signature == k_central_signature) return k_stream_end_of_data;
    if (signature != k_local_signature) return k_stream_bad_signature;
    Stream_entry_header header;
    header.flags = k_local_flags.load(local);
    header.method = k_local_method.load(local);
    header.crc = k_local_crc.load(local);
    header.packed_size = k_local_packed_size.load(local);
    header.size = k_local_size.load(local);
    std::string name(k_local_name_length.load(local), '\0');
    if (!advance(name.size(), reinterpret_cast<std::byte*>(name.data()), nullptr) ||
        !advance(k_local_extra_length.load(local), nullptr, nullptr))
      return k_stream_truncated;
    // A size kept in a ZIP64 field is at least 4 GiB: far beyond what may be held.
    if (header.packed_size == k_zip64_marker || ranges_spanned(header.packed_size) > range_count_)
      return k_stream_entry_too_large;
    auto view = std::make_unique<View_impl>(std::move(name), header);
    if (!advance(header.packed_size, nullptr, view.get())) return k_stream_truncated;
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(view));
    }
    queue_cv_.notify_one();
    if (header.flags & k_flag_data_descriptor) {
      uint8_t first[4];
      if (!advance(sizeof first, reinterpret_cast<std::byte*>(first), nullptr)) return k_stream_truncated;
      const bool signed_descriptor = load_le<uint32_t>(first) == k_data_descriptor_signature;
      if (!advance(signed_descriptor ? k_descriptor_signed_rest : k_descriptor_rest, nullptr, nullptr))
        return k_stream_truncated;
    }
    return k_stream_ok;
  }

  // ---- consumers

  void consumer_loop() {
    while (result_.load() == k_stream_ok) {
      std::unique_ptr<File_stream_view> view;
      {
        std::unique_lock lock(queue_mutex_);
        queue_cv_.wait(lock, [this] { return !queue_.empty(); });
        view = std::move(queue_.front());
        queue_.pop_front();
      }
      if (!view) return;  // an end item
      error_code_t code;
      try {
        code = consume_(std::move(view));
      } catch (...) {
        code = k_stream_write_failed;
      }
      if (code != k_stream_ok) return stop_stream(code);
    }
  }

  // ---- end of the call

  void finish() {
    if (result_.load() == k_stream_ok) {
      // Every queued entry is consumed before the consumers see their end items.
      {
        std::lock_guard lock(queue_mutex_);
        for (int32_t i = 0; i < consumers_; ++i) queue_.push_back(nullptr);
      }
      queue_cv_.notify_all();
      join(consumer_threads_);
      error_code_t expected = k_stream_ok;
      result_.compare_exchange_strong(expected, walk_end_);
    }
    // Readers may wait for a slot or read past the central directory: wake them, keep the result.
    stop_pool();
    stop_sequence();
    join(reader_threads_);
    join(consumer_threads_);
    queue_.clear();
    ordered_.clear();
    published_.clear();
  }

  static void join(std::vector<std::thread>& threads) {
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
  }

  const Stream_read_function& read_;
  const Stream_entry_consumer& consume_;
  std::shared_ptr<Basic_tracker> tracker_;
  const uint32_t range_size_;
  const uint32_t range_count_;
  std::shared_ptr<Range_pool> pool_;
  int32_t readers_ = 1;
  int32_t consumers_ = 1;
  std::atomic<error_code_t> result_{k_stream_ok};
  std::atomic<bool> cancel_posted_{false};
  std::atomic<uint64_t> next_sequence_{0};

  std::mutex sequence_mutex_;  // guards published_
  std::condition_variable published_cv_;
  std::vector<Range_ptr> published_;  // in the order the readers finished them
  std::atomic<bool> sequence_stopped_{false};
  error_code_t walk_end_ = k_stream_ok;  // how a walk that was not stopped ended
  // The walker's own: ranges in file order from the one it is in, its place in them.
  std::deque<Range_ptr> ordered_;
  uint64_t consumed_ = 0;
  uint64_t position_ = 0;
  uint64_t offset_ = 0;

  std::mutex queue_mutex_;  // guards queue_
  std::condition_variable queue_cv_;
  std::deque<std::unique_ptr<View_impl>> queue_;  // null: an end item

  std::vector<std::thread> reader_threads_;
  std::vector<std::thread> consumer_threads_;
};

}  // namespace

error_code_t read_file_in_parallel(const Stream_read_function& read, const Stream_entry_consumer& consume,
                                   int32_t readers, int32_t consumers, const std::shared_ptr<Basic_tracker>& tracker,
                                   const Stream_ranges& ranges) {
  Stream_run run(read, consume, tracker, ranges);
  return run.run(readers, consumers);
}

}  // namespace quarn::utl
