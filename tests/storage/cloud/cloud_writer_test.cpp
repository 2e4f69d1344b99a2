/*
 * Drives Cloud_writer against an in-memory Blob_store whose shared state counts puts and can
 * delay, hold or fail them. Producers call append_file to queue upload jobs, worker threads send
 * them through put, and save waits for the queue and reports whether every put succeeded. The
 * tests check the queue's job and byte bounds, and that one failed put makes later appends and
 * save fail and drops queued jobs. They also cover refused input and calls before create or after
 * save, and that destroying an unsaved writer still uploads its queue.
 */
#include "storage/cloud/cloud_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "storage/cloud/cloud_http.h"
#include "storage/writer_registry.h"

namespace quarn::utl {
namespace {

// A store in memory that counts what reaches it; each put can be slowed, held or failed.
struct Memory_store_state {
  // Guards puts, objects, hold, fail_status and started. completed is atomic so producers can read
  // it without taking the lock.
  std::mutex mutex;
  // Notified when a put starts, and by the test when it clears hold.
  std::condition_variable changed;
  std::map<std::string, int> puts;  // object key → times stored
  // Keyed by object key without the container, holding the properties and bytes of the last
  // successful put.
  std::map<std::string, std::pair<Blob_properties, std::string>> objects;
  // Incremented after the delay, so a job counts as done only once its put is about to return.
  std::atomic<int64_t> completed{0};
  std::chrono::microseconds delay{0};
  int32_t fail_status = k_blob_ok;  // answered by every put while set
  bool hold = false;                // puts wait while set
  int started = 0;
};

class Memory_store final : public Blob_store {
 public:
  explicit Memory_store(std::shared_ptr<Memory_store_state> s) : s_(std::move(s)) {}
  // Counts the start and notifies before waiting, so a test can see a worker inside put while hold
  // keeps it there. fail_status is read after the wait, so a status set during the hold applies.
  // The delay runs outside the lock so slow puts overlap, and the stored length comes from p.size.
  int32_t put(const Blob_address& a, const Blob_properties& p, const void* data) override {
    std::unique_lock lock(s_->mutex);
    ++s_->started;
    s_->changed.notify_all();
    s_->changed.wait(lock, [&] { return !s_->hold; });
    const int32_t status = s_->fail_status;
    if (status == k_blob_ok) {
      ++s_->puts[a.container + ":" + a.key];
      s_->objects[a.key] = {p, std::string(static_cast<const char*>(data), p.size)};
    }
    lock.unlock();
    std::this_thread::sleep_for(s_->delay);
    ++s_->completed;
    return status;
  }
  // The writer never reads here, so every read answers 404.
  int32_t get(const Blob_address&, std::string&, Blob_properties*) override { return 404; }
  int32_t get_range(const Blob_address&, void*, uint64_t, uint64_t) override { return 404; }
  int32_t head(const Blob_address&, Blob_properties&) override { return 404; }

 private:
  std::shared_ptr<Memory_store_state> s_;
};

// Worker count, job capacity and byte bound are passed straight through. The destination gives
// container box and key prefix out/layer.i3srest.
std::unique_ptr<Cloud_writer> make_writer(const std::shared_ptr<Memory_store_state>& state, int32_t threads = 32,
                                          uint32_t capacity = 512, uint64_t bytes = Cloud_writer::k_queue_bytes) {
  auto writer = std::make_unique<Cloud_writer>(std::make_unique<Memory_store>(state), threads, capacity, bytes);
  EXPECT_TRUE(writer->create("s3://box/out/layer.i3srest", 0));
  return writer;
}

// Entry i maps to the distinct key nodes/i/geometries/0, since the extensions are dropped.
std::string entry_name(int i) { return "nodes/" + std::to_string(i) + "/geometries/0.bin.gz"; }

struct Bound_case {
  const char* why;
  uint32_t capacity;
  uint64_t queue_bytes;
  int32_t entry_size;
  int64_t max_waiting;  // jobs queued at most, besides those being uploaded
};

// Producers outrun a slow store: they wait while the queue is full, memory stays within the
// queue's bounds, and every entry arrives exactly once before save returns.
TEST(Cloud_writer, many_entries_arrive_exactly_once_within_the_queue_bounds) {
  // Sixteen-byte jobs stay far under the default byte bound, so 512 jobs is the limit. With
  // 1024-byte jobs, 64 KiB / 1024 gives 64 jobs, below the capacity of 512.
  const Bound_case cases[] = {
      {"jobs bound the queue", 512, Cloud_writer::k_queue_bytes, 16, 512},
      {"bytes bound the queue", 512, 64 * 1024, 1024, 64},
  };
  for (const Bound_case& c : cases) {
    SCOPED_TRACE(c.why);
    auto state = std::make_shared<Memory_store_state>();
    state->delay = std::chrono::microseconds(200);
    auto writer = make_writer(state, 32, c.capacity, c.queue_bytes);
    constexpr int k_entries = 10'000, k_producers = 8;
    std::atomic<int64_t> appended{0}, peak{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < k_producers; ++p) {
      // Producer p appends entries p, p+8, p+16 and so on. waiting estimates jobs appended but not
      // completed, and the compare-exchange loop keeps its maximum in peak.
      producers.emplace_back([&, p] {
        const std::string bytes(static_cast<size_t>(c.entry_size), static_cast<char>('a' + p));
        for (int i = p; i < k_entries; i += k_producers) {
          if (!writer->append_file(entry_name(i), bytes.data(), c.entry_size, 4, 2)) ++refused;
          const int64_t waiting = ++appended - state->completed.load();
          int64_t seen = peak.load();
          while (waiting > seen && !peak.compare_exchange_weak(seen, waiting)) {
          }
        }
      });
    }
    for (std::thread& t : producers) t.join();
    EXPECT_TRUE(writer->save());
    EXPECT_EQ(refused.load(), 0);
    // All 10,000 distinct keys arrive exactly once, with 9999 as the last entry's key checked by
    // name.
    ASSERT_EQ(state->puts.size(), static_cast<size_t>(k_entries));
    for (const auto& [key, count] : state->puts) ASSERT_EQ(count, 1) << key;
    EXPECT_EQ(state->puts.count("box:out/layer.i3srest/nodes/9999/geometries/0"), 1u);
    // Queued jobs, those in the 32 uploads and one per producer between its append and its count.
    EXPECT_LE(peak.load(), c.max_waiting + 32 + k_producers);
    // With 200 µs puts the queue must fill to at least half its bound, 256 jobs or 32 jobs, which
    // shows producers were made to wait.
    EXPECT_GE(peak.load(), c.max_waiting / 2) << "the producers never had to wait";
  }
}

TEST(Cloud_writer, a_failed_put_fails_later_appends_and_save_and_drops_queued_jobs) {
  auto state = std::make_shared<Memory_store_state>();
  state->hold = true;
  // One worker with a held store lets nodes/1 and nodes/2 queue behind the first job before any
  // put returns.
  auto writer = make_writer(state, 1, 8);
  const std::string bytes = "{}";
  ASSERT_TRUE(writer->append_file("nodes/0/3dNodeIndexDocument.json", bytes.data(), 2, 2, 1));
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->started == 1; });  // the one thread is in its put
  }
  ASSERT_TRUE(writer->append_file("nodes/1/3dNodeIndexDocument.json", bytes.data(), 2, 2, 1));
  ASSERT_TRUE(writer->append_file("nodes/2/3dNodeIndexDocument.json", bytes.data(), 2, 2, 1));
  {
    std::lock_guard lock(state->mutex);
    // Both are set under the lock before notifying, so the held put wakes to 403 instead of
    // success.
    state->fail_status = 403;
    state->hold = false;
  }
  state->changed.notify_all();
  // The failure reaches the producers: an append after it is refused.
  bool refused = false;
  // Polls for about two seconds while the held put's 403 reaches the writer.
  for (int i = 0; i < 2000 && !refused; ++i) {
    refused = !writer->append_file("nodes/9/3dNodeIndexDocument.json", bytes.data(), 2, 2, 1);
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(writer->save());
  EXPECT_EQ(state->started, 1) << "queued jobs of a failed writer must not be sent";
  // The reason names the status and the key of the first failed object, nodes/0.
  EXPECT_EQ(writer->failure_reason(), "the store answered 403 for out/layer.i3srest/nodes/0");
}

TEST(Cloud_writer, refusals_and_the_fixed_answers) {
  auto state = std::make_shared<Memory_store_state>();
  const std::string bytes = "abc";
  // A writer never given a destination refuses appends and save.
  Cloud_writer not_created(std::make_unique<Memory_store>(state));
  EXPECT_FALSE(not_created.append_file("a.json", bytes.data(), 3, 2, 1));
  EXPECT_FALSE(not_created.save());

  auto writer = make_writer(state);
  // create_on_stream with a null stream and discard are refused, while flush returns true.
  EXPECT_FALSE(writer->create_on_stream(nullptr));
  EXPECT_FALSE(writer->discard());
  EXPECT_TRUE(writer->flush());
  // An empty name, null data, zero size and a newline in the name are each refused.
  EXPECT_FALSE(writer->append_file("", bytes.data(), 3, 2, 1));
  EXPECT_FALSE(writer->append_file("a.json", nullptr, 3, 2, 1));
  EXPECT_FALSE(writer->append_file("a.json", bytes.data(), 0, 2, 1));
  EXPECT_FALSE(writer->append_file("a\n.json", bytes.data(), 3, 2, 1));
  ASSERT_TRUE(writer->append_file("sublayers/5/3dSceneLayer.json.gz", bytes.data(), 3, 2, 2));
  EXPECT_TRUE(writer->save());
  // Nothing is stored after save, and the caller is told so.
  EXPECT_FALSE(writer->append_file("late.json", bytes.data(), 3, 2, 1));
  // Two puts result: the sublayer's layer document under both its keys, each with the same bytes
  // and the headers from flags 2 and 2.
  EXPECT_EQ(state->puts.size(), 2u);
  const auto& [properties, data] = state->objects.at("out/layer.i3srest/sublayers/5/0");
  EXPECT_EQ(data, "abc");
  EXPECT_EQ(properties.content_type, "application/json");
  EXPECT_EQ(properties.content_encoding, "gzip");
  EXPECT_EQ(state->objects.at("out/layer.i3srest/sublayers/5").second, "abc");

  // A destination without a container takes nothing.
  Cloud_writer hostless(std::make_unique<Memory_store>(state));
  // create accepts a location with an empty container, but every append then fails. save still
  // returns true.
  ASSERT_TRUE(hostless.create("s3:///path/only", 0));
  EXPECT_FALSE(hostless.append_file("a.json", bytes.data(), 3, 2, 1));
  EXPECT_TRUE(hostless.save());
}

TEST(Cloud_writer, destruction_without_save_still_uploads_the_queue) {
  auto state = std::make_shared<Memory_store_state>();
  // At 1 ms per put with two workers, the destructor must wait for all 100 queued jobs.
  state->delay = std::chrono::milliseconds(1);
  {
    auto writer = make_writer(state, 2, 512);
    const std::string bytes = "x";
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(writer->append_file(entry_name(i), bytes.data(), 1, 4, 1));
  }
  EXPECT_EQ(state->puts.size(), 100u);
}

}  // namespace
}  // namespace quarn::utl
