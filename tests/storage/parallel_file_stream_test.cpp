#include "storage/parallel_file_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "storage/zip_bytes.h"
#include "utl/message_ids.h"

namespace quarn::utl {
namespace {

using namespace std::chrono_literals;
using test::make_zip;
using test::Zip_test_entry;

// A stream that never returns is the fault these tests look for: it fails the run instead of
// hanging it.
template <class F>
auto under_watchdog(F body) {
  auto done = std::async(std::launch::async, std::move(body));
  if (done.wait_for(120s) != std::future_status::ready) {
    std::cerr << "the stream did not return within 120 s: a deadlock\n";
    std::abort();
  }
  return done.get();
}

// The read function over a file in memory; `fail_at` makes the read of that range fail.
struct Memory_file {
  const std::string& bytes;
  uint64_t fail_at = UINT64_MAX;
  std::atomic<int> calls{0};

  error_code_t operator()(uint64_t offset, uint32_t wanted, std::byte* destination, uint32_t& read) {
    ++calls;
    if (offset == fail_at) return 42;
    const uint64_t n = offset < bytes.size() ? std::min<uint64_t>(wanted, bytes.size() - offset) : 0;
    std::memcpy(destination, bytes.data() + offset, n);
    read = static_cast<uint32_t>(n);
    return n == wanted ? k_stream_ok : k_stream_end_of_data;
  }
};

struct Delivered {
  std::mutex mutex;
  std::vector<std::string> order;  // names as taken by the consumers
  std::map<std::string, std::string> data;
};

struct Run_result {
  error_code_t code = -1;
  std::vector<std::string> order;
  std::map<std::string, std::string> data;
  std::vector<int32_t> messages;
};

// Streams `bytes`, reading every view whole; the consumer answers `fail_code` at entry number
// `fail_at` (1-based, 0 never) and runs `hook` (entry number) before taking each entry.
Run_result stream(const std::string& bytes, Stream_ranges ranges, int32_t readers, int32_t consumers,
                  int fail_at = 0, error_code_t fail_code = 0, const std::function<void(int)>& hook = {},
                  const std::shared_ptr<Log_tracker>& tracker = nullptr, uint64_t read_fail_at = UINT64_MAX) {
  Memory_file file{bytes, read_fail_at};
  Delivered got;
  std::atomic<int> taken{0};
  auto consume = [&](std::unique_ptr<File_stream_view> view) -> error_code_t {
    const int number = ++taken;
    if (hook) hook(number);
    if (number == fail_at) return fail_code;
    std::string data(view->size(), '\0');
    if (!view->read(data.data(), data.size())) return k_stream_write_failed;
    std::lock_guard lock(got.mutex);
    got.order.push_back(view->name());
    got.data[view->name()] = data;
    return k_stream_ok;
  };
  Run_result r;
  r.code = under_watchdog([&] {
    return read_file_in_parallel(std::ref(file), consume, readers, consumers, tracker, ranges);
  });
  r.order = got.order;
  r.data = got.data;
  if (tracker) {
    for (const Tracker_message& m : tracker->messages()) r.messages.push_back(m.id);
  }
  return r;
}

std::string bytes_of(size_t size, int seed) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 17 + (i >> 7)) & 0xFF);
  return s;
}

// Small entries sharing ranges, one spanning three 64-byte ranges, an empty one and both forms
// of data descriptor.
std::vector<Zip_test_entry> mixed_entries() {
  return {
      {"a.json", bytes_of(5, 1)},
      {"b.bin", bytes_of(20, 2)},
      {"spans_three", bytes_of(150, 3)},
      {"empty", ""},
      {"with_signed_descriptor", bytes_of(9, 4), true, true},
      {"with_plain_descriptor", bytes_of(70, 5), true, false},
      {"last", bytes_of(3, 6)},
  };
}

TEST(Parallel_file_stream, delivers_every_entry_whole_in_file_order) {
  const std::vector<Zip_test_entry> entries = mixed_entries();
  struct Case {
    const char* why;
    Stream_ranges ranges;
    int32_t readers, consumers;
    uint64_t total;  // archive size; 0 as built
  };
  const Case cases[] = {
      {"one reader, one consumer, small ranges", {64, 4}, 1, 1, 0},
      {"many readers past the end", {64, 8}, 8, 3, 0},
      {"the whole file in one range", {1 << 20, 20}, 2, 2, 0},
      {"a file of exactly sixteen ranges", {64, 4}, 3, 2, 1024},
      {"thread counts below one", {64, 4}, 0, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const test::Zip_test_archive zip = make_zip(entries, c.total);
    if (c.total) {
      ASSERT_EQ(zip.bytes.size(), c.total);
    }
    const Run_result r = stream(zip.bytes, c.ranges, c.readers, c.consumers);
    EXPECT_EQ(r.code, k_stream_ok);
    ASSERT_EQ(r.data.size(), entries.size());
    for (const Zip_test_entry& e : entries) EXPECT_EQ(r.data.at(e.name), e.data) << e.name;
    if (c.consumers <= 1) {
      std::vector<std::string> names;
      for (const Zip_test_entry& e : entries) names.push_back(e.name);
      EXPECT_EQ(r.order, names);
    }
  }
}

// Every prefix of an archive up to its first central record: the walk fails unless it reached
// that record, and every entry whose bytes all arrived is delivered, whole.
TEST(Parallel_file_stream, a_truncated_archive_fails_and_delivers_only_whole_entries) {
  const std::vector<Zip_test_entry> entries = {
      {"a", bytes_of(5, 1)},
      {"spans", bytes_of(100, 2)},  // four ranges of 32 bytes
      {"e", ""},
      {"d", bytes_of(9, 3), true, true},
      {"p", bytes_of(7, 4), true, false},
  };
  const test::Zip_test_archive zip = make_zip(entries);
  for (uint64_t length = 0; length <= zip.central + 30; ++length) {
    SCOPED_TRACE("first " + std::to_string(length) + " bytes");
    const std::string prefix = zip.bytes.substr(0, length);
    const Run_result r = stream(prefix, {32, 8}, 2, 1);
    const bool reaches_central = length >= zip.central + 30;
    EXPECT_EQ(r.code, reaches_central ? k_stream_ok : k_stream_truncated);
    size_t whole = 0;
    while (whole < entries.size() && zip.data_end[whole] <= length) ++whole;
    ASSERT_EQ(r.data.size(), whole);
    for (size_t i = 0; i < whole; ++i) EXPECT_EQ(r.data.at(entries[i].name), entries[i].data);
  }
}

std::string numbered_archive(int count, size_t size) {
  std::vector<Zip_test_entry> entries;
  for (int i = 0; i < count; ++i) entries.push_back({"e" + std::to_string(i), bytes_of(size, i)});
  return make_zip(entries).bytes;
}

// Whoever fails first stops every thread; the call returns that code.
TEST(Parallel_file_stream, stops_with_the_first_failure) {
  const std::string many = numbered_archive(40, 50);
  {
    SCOPED_TRACE("the consumer fails on the fifth entry");
    const Run_result r = stream(many, {64, 4}, 3, 3, 5, k_stream_write_failed);
    EXPECT_EQ(r.code, k_stream_write_failed);
    EXPECT_LT(r.data.size(), 40u);
  }
  {
    SCOPED_TRACE("the read of the fourth range fails");
    const Run_result r = stream(many, {64, 4}, 3, 2, 0, 0, {}, nullptr, 3 * 64);
    EXPECT_EQ(r.code, 42);
  }
  {
    SCOPED_TRACE("an end record where the third entry should begin");
    std::string bad = make_zip({{"one", "1"}, {"two", "22"}, {"three", "333"}}).bytes;
    const uint64_t third = 2 * 30 + 3 + 1 + 3 + 2;
    bad[third] = 0x50, bad[third + 1] = 0x4b, bad[third + 2] = 0x05, bad[third + 3] = 0x06;
    const Run_result r = stream(bad, {64, 4}, 2, 1);
    EXPECT_EQ(r.code, k_stream_bad_signature);
    // Entries queued before the stop may or may not have been taken; none after it.
    EXPECT_LE(r.order.size(), 2u);
    if (!r.order.empty()) {
      EXPECT_EQ(r.order.front(), "one");
    }
  }
}

// Ranges of 64 bytes, at most four held: an entry whose bytes touch four ranges is read, one
// that touches five could never be (its first range would wait for a slot its own bytes hold)
// and is refused at once. Its data begin after a 30-byte header and a 3-byte name.
TEST(Parallel_file_stream, an_entry_needing_more_ranges_than_held_is_refused_not_awaited) {
  const Stream_ranges ranges{64, 4};
  const Run_result fits = stream(make_zip({{"big", bytes_of(4 * 64 - 33, 1)}}).bytes, ranges, 2, 1);
  EXPECT_EQ(fits.code, k_stream_ok);
  EXPECT_EQ(fits.data.size(), 1u);
  const Run_result over = stream(make_zip({{"big", bytes_of(4 * 64 - 32, 1)}}).bytes, ranges, 2, 1);
  EXPECT_EQ(over.code, k_stream_entry_too_large);
  EXPECT_TRUE(over.data.empty());
  // A size kept in a ZIP64 field (the marker in the local header) is refused the same way.
  std::string zip64 = make_zip({{"big", "x"}}).bytes;
  std::memset(zip64.data() + 18, 0xFF, 4);
  EXPECT_EQ(stream(zip64, {1 << 20, 20}, 1, 1).code, k_stream_entry_too_large);
}

// While consumers hold their views, readers stop at the bound: file data in memory stay within
// the ranges allowed.
TEST(Parallel_file_stream, holds_no_more_ranges_than_allowed) {
  const std::string many = numbered_archive(30, 64);
  Memory_file file{many};
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  int calls_while_held = 0;
  auto consume = [&](std::unique_ptr<File_stream_view> view) -> error_code_t {
    std::unique_lock lock(mutex);
    if (!release) {
      // The first view keeps its range; every view queued behind it keeps its own.
      std::this_thread::sleep_for(200ms);
      calls_while_held = file.calls.load();
      release = true;
    }
    return view->read(nullptr, view->size()) ? k_stream_ok : k_stream_write_failed;
  };
  const error_code_t code =
      under_watchdog([&] { return read_file_in_parallel(std::ref(file), consume, 4, 1, nullptr, {64, 4}); });
  EXPECT_EQ(code, k_stream_ok);
  EXPECT_LE(calls_while_held, 4);
  EXPECT_GT(file.calls.load(), 4);
}

// A cancel seen by the walker or answered by a consumer stops the stream with 8 and one 8002; a
// tracker failed by an error message stops it too, but nobody canceled anything.
TEST(Parallel_file_stream, stops_when_the_tracker_is_no_longer_ok) {
  const std::string many = numbered_archive(40, 50);
  struct Case {
    const char* why;
    std::function<void(Log_tracker&)> act;
    int fail_at;
    std::vector<int32_t> messages;
  };
  const Case cases[] = {
      {"canceled", [](Log_tracker& t) { t.cancel(); }, 0, {msg::IDS_SLL_USER_CANCELED}},
      {"canceled, and the consumer says so", [](Log_tracker& t) { t.cancel(); }, 3, {msg::IDS_SLL_USER_CANCELED}},
      {"failed by an error", [](Log_tracker& t) { log_error1(&t, msg::IDS_I3S_IO_WRITE_FAILED, "x"); }, 0,
       {msg::IDS_I3S_IO_WRITE_FAILED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const auto tracker = make_log_tracker();
    const Run_result r = stream(many, {64, 4}, 2, 2, c.fail_at, k_stream_canceled,
                                [&](int number) { if (number == 3) c.act(*tracker); }, tracker);
    EXPECT_EQ(r.code, k_stream_canceled);
    EXPECT_EQ(r.messages, c.messages);
  }
  const auto before = make_log_tracker();
  before->cancel();
  EXPECT_EQ(stream(many, {64, 4}, 2, 2, 0, 0, {}, before).code, k_stream_canceled) << "canceled before the walk";
}

TEST(Parallel_file_stream, a_view_reads_only_what_it_holds) {
  const std::string zip = make_zip({{"a", "abcdef"}, {"empty", ""}}).bytes;
  Memory_file file{zip};
  std::vector<std::string> problems;
  auto consume = [&](std::unique_ptr<File_stream_view> view) -> error_code_t {
    char part[4] = {};
    if (view->name() == "empty") {
      if (view->size() != 0 || !view->read(nullptr, 0) || view->read(part, 1)) problems.push_back("empty");
      return k_stream_ok;
    }
    if (view->read(part, 7)) problems.push_back("read past the entry");
    if (!view->read(part, 3) || std::string(part, 3) != "abc") problems.push_back("first bytes");
    std::string all(6, '\0');
    if (!view->read(all.data(), 6) || all != "abcdef") problems.push_back("again from the first byte");
    if (view->read(all.data(), 6)) problems.push_back("a range given up is read again");
    return k_stream_ok;
  };
  EXPECT_EQ(under_watchdog([&] { return read_file_in_parallel(std::ref(file), consume, 1, 1, nullptr, {64, 8}); }),
            k_stream_ok);
  EXPECT_TRUE(problems.empty()) << problems.front();
}

}  // namespace
}  // namespace quarn::utl
