// Store files cut short or with random bytes changed: opening, looking up, reading, writing and
// committing must refuse them or recover, and never read or write outside what they own (the
// sanitizer builds watch that). Each damaged file is a fresh buffer.
#include <zlib.h>

#include <random>

#include "storage/blob_store_fixture.h"
#include "storage/paged_file.h"
#include "storage/simple_blob_store2.h"
#include "support/bytes.h"

namespace quarn::utl::sbs {
namespace {

using test::blob_bytes;
using test::Bytes;
using test::Memory_file;

constexpr uint32_t k_page = 544;
const std::vector<std::pair<Blob_id, uint64_t>> k_blobs = {
    {{1, 1, 1}, 10}, {{2, 2, 2}, 3 * k_page + 1}, {{3, 3, 3}, 0}, {{4, 4, 4}, 31 * k_page}};

// A store with a blob of 31 runs (two records), an empty blob, free entries and a user value.
Bytes make_store() {
  Memory_file* file = nullptr;
  auto store = test::open_memory_store(new_store_content(k_page, 0x0102030405060708), &file);
  const uint64_t hints[] = {0, 0, 0, 0};
  std::vector<Blob_id> ids;
  for (const auto& b : k_blobs) ids.push_back(b.first);
  auto t = store->begin_write(ids, hints);
  for (size_t i = 0; i < k_blobs.size(); ++i) {
    const Bytes data = blob_bytes(k_blobs[i].first, k_blobs[i].second);
    for (uint64_t at = 0; at < data.size(); at += k_page)
      EXPECT_TRUE(t->writer(i)->write(data.data() + at, std::min<uint64_t>(k_page, data.size() - at)));
  }
  EXPECT_EQ(t->commit(), 0);
  EXPECT_EQ(test::put_blobs(*store, {{{8, 8, 8}, 5 * k_page}, {{9, 9, 9}, 1}, {{10, 10, 10}, 2 * k_page}}), 0);
  // Two aborted transactions: the first gives the free list its storage, the second entries.
  const Bytes page(3 * k_page, std::byte{9});
  for (uint32_t round = 0; round < 2; ++round) {
    const Blob_id gone[] = {{30, round, 0}, {31, round, 0}};
    auto u = store->begin_write(gone, std::span(hints, 2));
    EXPECT_TRUE(u->writer(0)->write(page.data(), page.size()) && u->writer(1)->write(page.data(), k_page));
    EXPECT_TRUE(u->abort());
  }
  return file->current();
}

// The fixture with a commit stopped right before its first page write: a complete journal.
Bytes make_journaled(const Bytes& clean) {
  for (int64_t k = 0;; ++k) {
    Memory_file* file = nullptr;
    auto store = test::open_memory_store(clean, &file);
    file->crash_at = k;
    test::put_blobs(*store, {{{11, 0, 0}, 700}});
    if (file->page_hooks > 0) return file->current();
  }
}

// Everything a user of the store does, on a damaged file. Results may be anything but a fault.
void exercise(const Bytes& image) {
  Memory_file* file = nullptr;
  auto store = test::open_memory_store(image, &file);
  if (!store) return;
  std::vector<Blob_id> ids = {{0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE}, {0xFFFFFFFD, 0xFFFFFFFD, 0xFFFFFFFD}};
  for (const auto& b : k_blobs) ids.push_back(b.first);
  for (const Blob_id& id : ids) {
    std::unique_ptr<Record_reader> r;
    if (!store->open_readers(std::span(&id, 1), std::span(&r, 1))) continue;
    Bytes data(std::min<uint64_t>(r->size(), 1 << 20));
    r->read(0, data.data(), data.size());
    r->read(r->capacity() > 0 ? r->capacity() - 1 : 0, data.data(), 1);
  }
  const Blob_id fresh[] = {{20, 0, 0}, {21, 0, 0}};
  const uint64_t hints[] = {0, 2 * k_page};
  if (auto t = store->begin_write(fresh, hints)) {
    const Bytes data = blob_bytes(fresh[0], 3 * k_page);
    t->writer(0)->write(data.data(), data.size());
    t->writer(1)->write(data.data(), 10);
    if (t->writer(1)->seek(5, 1)) t->writer(1)->read(Bytes(20).data(), 20);
    t->commit();
  }
  store->update_user_value([](uint64_t& v) { ++v; });
}

TEST(Blob_store_damage, the_fixture_is_sound) {
  const Bytes clean = make_store();
  test::expect_no_overlap(clean);
  test::Parsed_store s;
  ASSERT_TRUE(test::parse_store(clean, s));
  EXPECT_FALSE(s.free_entries.empty());
  auto store = test::open_memory_store(clean);
  for (const auto& [id, size] : k_blobs) EXPECT_TRUE(test::has_blob(*store, id, size));
  const Bytes journaled = make_journaled(clean);
  EXPECT_NE(journaled.size() % k_page, 0u);
  auto recovered = test::open_memory_store(journaled);
  ASSERT_TRUE(recovered);
  for (const auto& [id, size] : k_blobs) EXPECT_TRUE(test::has_blob(*recovered, id, size));
}

// Every length up to the end of the first records, around every page boundary, and a sample of
// the rest; and every length of the journal of an interrupted commit.
TEST(Blob_store_damage, every_cut_is_refused_or_recovered) {
  QUARN_SKIP_UNDER_TSAN("one thread");
  const Bytes clean = make_store();
  std::vector<uint64_t> lengths;
  for (uint64_t n = 0; n < clean.size(); ++n) {
    const uint64_t in_page = n % k_page;
    if (n < 2 * k_page || in_page < 2 || in_page > k_page - 3 || n % 31 == 0) lengths.push_back(n);
  }
  for (const uint64_t n : lengths) {
    SCOPED_TRACE(n);
    exercise(Bytes(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  const Bytes journaled = make_journaled(clean);
  for (uint64_t n = clean.size() - 8; n < journaled.size(); ++n) {
    SCOPED_TRACE(n);
    exercise(Bytes(journaled.begin(), journaled.begin() + static_cast<std::ptrdiff_t>(n)));
  }
}

// Random bytes, mostly where the structure lies (header, first records, the journal), some
// with the journal's checksums made to match so that its contents are believed.
TEST(Blob_store_damage, random_bytes_are_refused_or_recovered) {
  QUARN_SKIP_UNDER_TSAN("one thread");
  const Bytes clean = make_store();
  const Bytes journaled = make_journaled(clean);
  std::mt19937 random(12345);
  const uint8_t notable[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const bool journal = round % 3 == 0;
    Bytes b = journal ? journaled : clean;
    const uint64_t tail = journal ? journaled.size() - clean.size() + 8 : 2 * k_page;
    const int changes = 1 + static_cast<int>(random() % 6);
    for (int c = 0; c < changes; ++c) {
      const uint32_t where = random() % 10;
      uint64_t at = 0;
      if (where < 5) {
        at = random() % (2 * k_page);  // header and first records
      } else if (where < 8) {
        at = b.size() - 1 - random() % tail;  // the journal, or the last pages
      } else {
        at = random() % b.size();
      }
      b[at] = static_cast<std::byte>(random() % 2 ? notable[random() % std::size(notable)] : random());
    }
    if (journal && round % 2 == 0) {
      // Believable journals: both checksums recomputed over the changed bytes.
      const uint64_t trailer = b.size() - 20;
      const uint32_t pages = test::field<uint32_t>(b, trailer + 4), page = test::field<uint32_t>(b, trailer + 8);
      const uint64_t length = uint64_t{pages} * (uint64_t{page} + 4);
      testgen::patch<uint32_t>(b, trailer + 12, static_cast<uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(b.data() + trailer), 12)));
      if (length <= trailer) {
        const auto* start = reinterpret_cast<const Bytef*>(b.data() + trailer - length);
        testgen::patch<uint32_t>(b, trailer + 16, static_cast<uint32_t>(::crc32(0, start, static_cast<uInt>(length))));
      }
    }
    exercise(b);
  }
}

}  // namespace
}  // namespace quarn::utl::sbs
