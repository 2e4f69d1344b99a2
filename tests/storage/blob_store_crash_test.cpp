// A transaction stopped at every point: by a file that fails every call from its n-th change on
// and then loses what it had not flushed (a power loss), and by a child process killed at every
// page write of its commits. The store must reopen to the blobs before the transaction or to
// all of them after it, never a mix, with no committed blob lost and no page held twice.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "storage/blob_store_fixture.h"
#include "storage/simple_blob_store2.h"
#include "utl/file.h"

namespace quarn::utl::sbs {
namespace {

using test::blob_bytes;
using test::Bytes;
using test::Memory_file;
using Scratch_folder = test::Fast_scratch_folder;

struct Blob {
  Blob_id id;
  uint64_t size;
  uint64_t piece;  // written in pieces of this many bytes, one allocation each
};

// Before: a small blob, a one-run blob and a blob of 30 runs (two records), and free runs of
// one and two pages left by an aborted transaction. `p` is the page size.
std::vector<Blob> old_blobs(uint64_t p) { return {{{1, 0, 0}, 100, 100}, {{2, 0, 0}, 3 * p + 7, 3 * p + 7}, {{3, 0, 0}, 30 * p, p}}; }
// The transaction: a blob that takes the free two-page run, one that grows the file, an empty
// one and one of 31 runs.
std::vector<Blob> new_blobs(uint64_t p) {
  return {{{4, 0, 0}, 2 * p - 3, 2 * p}, {{5, 0, 0}, 5000, 5000}, {{6, 0, 0}, 0, 1}, {{7, 0, 0}, 31 * p - 1, p}};
}

bool write_blobs(Transact& t, std::span<const Blob> blobs) {
  for (size_t i = 0; i < blobs.size(); ++i) {
    const Bytes data = blob_bytes(blobs[i].id, blobs[i].size);
    for (uint64_t at = 0; at < data.size(); at += blobs[i].piece) {
      if (!t.writer(i)->write(data.data() + at, std::min(blobs[i].piece, data.size() - at))) return false;
    }
  }
  return true;
}

std::unique_ptr<Transact> begin(Simple_blob_store2& store, std::span<const Blob> blobs) {
  std::vector<Blob_id> ids;
  for (const Blob& b : blobs) ids.push_back(b.id);
  const std::vector<uint64_t> hints(ids.size(), 0);
  return store.begin_write(ids, hints);
}

void make_old_state(Simple_blob_store2& store, uint64_t p) {
  const std::vector<Blob> old = old_blobs(p);
  auto t = begin(store, old);
  ASSERT_TRUE(t && write_blobs(*t, old));
  ASSERT_EQ(t->commit(), 0);
  // The largest run given back becomes the free list's storage; the others are its entries.
  const Blob dropped[] = {{{90, 0, 0}, p, p}, {{91, 0, 0}, 1, 1}, {{92, 0, 0}, 2 * p, 2 * p}, {{93, 0, 0}, 3 * p, 3 * p}};
  auto u = begin(store, dropped);
  ASSERT_TRUE(u && write_blobs(*u, dropped));
  ASSERT_TRUE(u->abort());
}

// The transaction under test: its commit status, or -1 when it stopped before the commit.
int32_t run_transaction(Simple_blob_store2& store, uint64_t p) {
  const std::vector<Blob> blobs = new_blobs(p);
  auto t = begin(store, blobs);
  if (!t || !write_blobs(*t, blobs)) return -1;
  return t->commit();
}

enum class State { old, whole, mixed };

// Checks the store reopened over a file; `after` is the file once reopened (recovered).
State check_store(Simple_blob_store2& store, const Bytes& after, uint64_t p) {
  for (const Blob& b : old_blobs(p)) EXPECT_TRUE(test::has_blob(store, b.id, b.size)) << "old blob " << b.id.id0;
  size_t present = 0;
  for (const Blob& b : new_blobs(p)) present += test::has_blob(store, b.id, b.size);
  test::expect_no_overlap(after);
  // The file takes new blobs afterwards.
  EXPECT_EQ(test::put_blobs(store, {{{99, 0, 0}, 9000}}), 0);
  EXPECT_TRUE(test::has_blob(store, {99, 0, 0}, 9000));
  if (present == 0) return State::old;
  return present == new_blobs(p).size() ? State::whole : State::mixed;
}

// The memory tables use the smallest page size: the same layouts in a quarter of the bytes.
constexpr uint64_t k_small_page = 544;

State reopen_and_check(const Bytes& image) {
  Memory_file* file = nullptr;
  auto store = test::open_memory_store(image, &file);
  if (!store) {
    ADD_FAILURE() << "the store does not reopen";
    return State::mixed;
  }
  const Bytes after = file->current();
  return check_store(*store, after, k_small_page);
}

// What a power loss may leave: everything, only what was flushed, and a sample of subsets of the
// changes since the last flush (prefixes, all but the first or the last, a few at random).
std::vector<Bytes> survivors(const Memory_file& file, std::mt19937& random) {
  const size_t n = file.unflushed().size();
  std::vector<Bytes> out = {file.current(), file.durable()};
  if (n == 0) return out;
  out.push_back(file.survivor([n](size_t i) { return i + 1 < n; }));
  out.push_back(file.survivor([](size_t i) { return i != 0; }));
  for (size_t k = 1; k < n; k += std::max<size_t>(1, n / 3)) out.push_back(file.survivor([k](size_t i) { return i < k; }));
  for (int r = 0; r < 2; ++r) {
    const uint32_t mask = random();
    out.push_back(file.survivor([mask](size_t i) { return (mask >> (i % 32)) & 1; }));
  }
  return out;
}

Bytes old_state_in_memory() {
  Memory_file* file = nullptr;
  auto store = test::open_memory_store(new_store_content(k_small_page, 0), &file);
  make_old_state(*store, k_small_page);
  return file->current();
}

TEST(Blob_store_crash, a_transaction_stopped_at_any_change_leaves_the_old_or_the_new_blobs) {
  QUARN_SKIP_UNDER_TSAN("one thread");
  const Bytes old_file = old_state_in_memory();
  std::mt19937 random(2024);
  size_t olds = 0, wholes = 0;
  for (int64_t k = 0;; ++k) {
    SCOPED_TRACE("stopped at change " + std::to_string(k));
    Memory_file* file = nullptr;
    auto store = test::open_memory_store(old_file, &file);
    ASSERT_TRUE(store);
    file->crash_at = k;
    const int32_t status = run_transaction(*store, k_small_page);
    const bool committed = status == 0 && !file->crashed();
    for (const Bytes& image : survivors(*file, random)) {
      const State s = reopen_and_check(image);
      ASSERT_NE(s, State::mixed);
      if (committed) {
        ASSERT_EQ(s, State::whole);
      }
      (s == State::old ? olds : wholes)++;
    }
    if (committed) break;
  }
  EXPECT_GT(olds, 0u);
  EXPECT_GT(wholes, 0u);
}

// A recovery is itself stopped at each of its changes; the next recovery still ends in the old
// state.
TEST(Blob_store_crash, a_recovery_stopped_at_any_change_is_finished_by_the_next) {
  QUARN_SKIP_UNDER_TSAN("one thread");
  const Bytes old_file = old_state_in_memory();
  std::mt19937 random(7);
  size_t journals = 0;
  for (int64_t k = 0;; ++k) {
    Memory_file* file = nullptr;
    auto store = test::open_memory_store(old_file, &file);
    file->crash_at = k;
    if (run_transaction(*store, k_small_page) == 0 && !file->crashed()) break;
    if (file->current().size() % k_small_page == 0) continue;  // no journal to recover from
    ++journals;
    for (int64_t j = 0;; ++j) {
      SCOPED_TRACE("transaction stopped at " + std::to_string(k) + ", recovery at " + std::to_string(j));
      Memory_file recovering(file->current());
      recovering.crash_at = j;
      uint32_t p = 0;
      const bool recovered = lock_and_recover(recovering, k_lock_shared, p).ok() && !recovering.crashed();
      for (const Bytes& image : survivors(recovering, random)) ASSERT_NE(reopen_and_check(image), State::mixed);
      if (recovered) break;
    }
  }
  EXPECT_GT(journals, 0u);
}

// Forwards to a real file and kills its own process at the n-th page write of a commit.
class Killing_file final : public Lockable_file {
 public:
  explicit Killing_file(uint64_t kill_at) : kill_at_(kill_at) {}
  uint64_t hooks = 0;

  bool lock(uint32_t m, uint64_t o, uint64_t l) override { return f_.lock(m, o, l); }
  bool unlock(uint32_t m, uint64_t o, uint64_t l) override { return f_.unlock(m, o, l); }
  bool flush() override { return f_.flush(); }
  bool read_at(uint64_t o, void* d, uint64_t s) override { return f_.read_at(o, d, s); }
  bool write_at(uint64_t o, const void* d, uint64_t s) override { return f_.write_at(o, d, s); }
  bool resize_by(int64_t d) override { return f_.resize_by(d); }
  uint64_t size() override { return f_.size(); }
  bool create_new(const std::filesystem::path& p, const Content_fn& c) override { return f_.create_new(p, c); }
  bool create_new_with_data(const std::filesystem::path& p, const void* d, uint32_t s) override {
    return f_.create_new_with_data(p, d, s);
  }
  bool open(const std::filesystem::path& p) override { return f_.open(p); }
  void before_page_write(uint32_t) override {
    if (++hooks == kill_at_) ::kill(::getpid(), SIGKILL);
  }
  bool is_writable() const override { return f_.is_writable(); }

 private:
  Lockable_file_posix f_;
  uint64_t kill_at_;
};

TEST(Blob_store_crash, a_writer_killed_at_any_page_write_leaves_the_old_or_the_new_blobs) {
  Scratch_folder dir;
  const auto path = dir / "store.vxc1";
  {
    auto store = create_blob_store(path, 3, nullptr, 0);
    ASSERT_TRUE(store);
    make_old_state(*store, 4096);
  }
  const std::string old_file = read_file(path);
  // A run to count the page writes of the transaction.
  uint64_t page_writes = 0;
  {
    std::unique_ptr<Lockable_file> counter = std::make_unique<Killing_file>(0);
    auto* counting = static_cast<Killing_file*>(counter.get());
    auto store = create_blob_store(path, 1, test::factory_of(counter), 0);
    ASSERT_EQ(run_transaction(*store, 4096), 0);
    page_writes = counting->hooks;
  }
  ASSERT_GE(page_writes, 4u);  // two commits of the free list and of the records, two pages each
  // Killed before each page write; the last pass is not killed and must commit.
  for (uint64_t h = 1; h <= page_writes + 1; ++h) {
    SCOPED_TRACE("killed at page write " + std::to_string(h));
    ASSERT_TRUE(write_file(path, old_file.data(), old_file.size()));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto store = create_blob_store(path, 1, [h] { return std::make_unique<Killing_file>(h); }, 0);
      _exit(store && run_transaction(*store, 4096) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    const bool last = h > page_writes;
    if (last) {
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }
    auto store = create_blob_store(path, 1, nullptr, 0);
    ASSERT_TRUE(store);
    const std::string after = read_file(path);
    const auto* bytes = reinterpret_cast<const std::byte*>(after.data());
    EXPECT_EQ(check_store(*store, Bytes(bytes, bytes + after.size()), 4096), last ? State::whole : State::old);
  }
}

}  // namespace
}  // namespace quarn::utl::sbs
