// Several writers on one store file: processes, store objects of one process, and threads
// sharing one store object. Every committed blob must read back, and no page may belong to two
// blobs or to a blob and the free list.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "storage/blob_store_fixture.h"
#include "storage/simple_blob_store2.h"
#include "utl/file.h"

namespace quarn::utl::sbs {
namespace {

using test::blob_bytes;
using test::Bytes;
using test::has_blob;
using Scratch_folder = test::Fast_scratch_folder;

// Sizes from a byte to a few pages, so that allocations come both from the free list and from
// growing the file.
uint64_t size_of(uint32_t i) { return 1 + (i * 2654435761u) % (3 * 4096); }

// Writes one blob and commits it; every seventh time first writes a blob that it aborts, so that
// its pages go back to the free list for the writers to take.
bool put_one(Simple_blob_store2& store, uint32_t writer, uint32_t i) {
  const uint64_t hint = 0;
  if (i % 7 == 0) {
    const Blob_id dropped{writer, i, 0xAB};
    auto t = store.begin_write(std::span(&dropped, 1), std::span(&hint, 1));
    const Bytes data = blob_bytes(dropped, size_of(i + 1));
    if (!t || !t->writer(0)->write(data.data(), data.size()) || !t->abort()) return false;
  }
  const Blob_id id{writer, i, 0xC0};
  auto t = store.begin_write(std::span(&id, 1), std::span(&hint, 1));
  const Bytes data = blob_bytes(id, size_of(i));
  return t && t->writer(0)->write(data.data(), data.size()) && t->commit() == Transact::k_committed;
}

Bytes file_bytes(const std::filesystem::path& p) {
  const std::string s = read_file(p);
  const auto* b = reinterpret_cast<const std::byte*>(s.data());
  return Bytes(b, b + s.size());
}

void expect_all_stored(const std::filesystem::path& path, uint32_t writers, uint32_t count) {
  auto store = create_blob_store(path, 1, nullptr, 0);
  ASSERT_TRUE(store);
  for (uint32_t w = 0; w < writers; ++w) {
    for (uint32_t i = 0; i < count; ++i) ASSERT_TRUE(has_blob(*store, {w, i, 0xC0}, size_of(i))) << w << " " << i;
  }
  std::unique_ptr<Record_reader> r;
  const Blob_id dropped{0, 0, 0xAB};
  EXPECT_FALSE(store->open_readers(std::span(&dropped, 1), std::span(&r, 1)));
  test::expect_no_overlap(file_bytes(path));
}

TEST(Blob_store_sharing, two_processes_commit_500_blobs_each) {
  QUARN_SKIP_UNDER_TSAN("each process runs one thread");
  Scratch_folder dir;
  const auto path = dir / "shared.vxc1";
  ASSERT_TRUE(create_blob_store(path, 3, nullptr, 0));
  constexpr uint32_t k_count = 500;
  pid_t children[2];
  for (uint32_t w = 0; w < 2; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      auto store = create_blob_store(path, 1, nullptr, 0);
      int failures = store ? 0 : 100;
      for (uint32_t i = 0; store && i < k_count; ++i) failures += !put_one(*store, w, i);
      _exit(std::min(failures, 100));
    }
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failed commits";
  }
  expect_all_stored(path, 2, k_count);
}

// Two store objects of one process exclude each other through their file locks; two threads on
// one object take turns inside it. Readers run meanwhile, without locks.
TEST(Blob_store_sharing, threads_on_one_or_two_store_objects_commit_and_read) {
  Scratch_folder dir;
  const auto path = dir / "threads.vxc1";
  std::shared_ptr<Simple_blob_store2> first = create_blob_store(path, 3, nullptr, 0);
  std::shared_ptr<Simple_blob_store2> second = create_blob_store(path, 1, nullptr, 0);
  ASSERT_TRUE(first && second);
  constexpr uint32_t k_count = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (uint32_t w = 0; w < 4; ++w) {
    Simple_blob_store2& store = w < 2 ? *first : *second;
    threads.emplace_back([&store, &failures, w] {
      for (uint32_t i = 0; i < k_count; ++i) {
        if (!put_one(store, w, i)) ++failures;
        // Read back an earlier blob of this thread through the same store object.
        if (i > 0 && !has_blob(store, {w, i / 2, 0xC0}, size_of(i / 2))) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  first.reset();
  second.reset();
  expect_all_stored(path, 4, k_count);
}

}  // namespace
}  // namespace quarn::utl::sbs
