/*
 * Tests a page-based blob store through an in-memory file: a store opens or is created,
 * `begin_write` reserves ids with per-id size hints and hands out one write stream per id, and the
 * transaction ends once by `commit` or `abort`, after which `open_readers` finds the committed
 * blobs. `parse_store` and `field` read the file image back, so tests can check the layout. It is
 * made of 256-byte records after a 32-byte header, runs of pages, a free list and a directory.
 * Aborted or refused pages are expected in the free list and reused before the file grows.
 */
#include "storage/simple_blob_store2.h"

#include "storage/blob_store_fixture.h"
#include "storage/package_fixture.h"
#include "support/bytes.h"
#include "utl/file.h"

namespace quarn::utl::sbs {
namespace {

using test::blob_bytes;
using test::Bytes;
using test::field;
using test::has_blob;
using test::Memory_file;
using test::open_memory_store;
using test::Parsed_store;
using test::parse_store;
using test::put_blobs;
using test::Scratch_folder;

// k_a and k_b differ only in their third part; k_c differs in its first.
constexpr Blob_id k_a{1, 2, 3}, k_b{1, 2, 4}, k_c{7, 0, 0};

// Linear search of the parsed records; the pointer returned points into `s` and is null when no
// record carries `id`.
const Parsed_store::Blob* record_of(const Parsed_store& s, const Blob_id& id) {
  for (const auto& r : s.records) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

// The free list's first pages come from the first runs given back; an aborted one-page blob
// provides them, so that later runs given back show up as entries.
void seed_free_list(Simple_blob_store2& store) {
  // An id the tests never use otherwise, so the aborted blob cannot collide with k_a, k_b or k_c.
  const Blob_id seed{0xAAAA, 0, 0};
  const uint64_t hint = 0;
  // A hint of 0 sets no least allocation, so the one-byte write below takes a single page, which
  // the abort then gives back.
  auto t = store.begin_write(std::span(&seed, 1), std::span(&hint, 1));
  ASSERT_TRUE(t->writer(0)->write("s", 1));
  ASSERT_TRUE(t->abort());
}

TEST(Simple_blob_store2, opens_and_creates_by_mode) {
  Scratch_folder dir;
  const auto path = dir / "cache.vxc1";
  EXPECT_FALSE(create_blob_store(path, 1, nullptr, 5)) << "mode 1 opens an existing file only";
  // Mode 3 creates the file; the last argument is the user value kept in a new store.
  auto made = create_blob_store(path, 3, nullptr, 5);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->is_open());
  ASSERT_EQ(put_blobs(*made, {{k_a, 100}}), 0);
  made.reset();
  auto again = create_blob_store(path, 3, nullptr, 99);
  ASSERT_TRUE(again);
  EXPECT_TRUE(has_blob(*again, k_a, 100)) << "an existing store is opened unchanged";
  // Reopening with 99 leaves the stored value at 5, the value given when the store was created.
  uint64_t seen = 0;
  EXPECT_TRUE(again->update_user_value([&](uint64_t& v) { seen = v; }));
  EXPECT_EQ(seen, 5u);

  // An 18-byte file that is not a store is refused even in mode 3, rather than overwritten.
  ASSERT_TRUE(write_file(dir / "other", "not a store at all", 18));
  EXPECT_FALSE(create_blob_store(dir / "other", 3, nullptr, 0));
  // A file factory that yields no file makes the open fail.
  EXPECT_FALSE(create_blob_store(path, 1, [] { return std::unique_ptr<Lockable_file>(); }, 0));
}

TEST(Simple_blob_store2, begin_write_refuses_stored_repeated_or_unmatched_ids) {
  auto store = open_memory_store(new_store_content(4096, 0));
  ASSERT_EQ(put_blobs(*store, {{k_a, 10}}), 0);
  // Three zeroed hints, so a span of 3 can be paired with two ids to show that the counts must
  // match.
  const uint64_t hints[3] = {};
  const Blob_id stored[] = {k_b, k_a};
  const Blob_id twice[] = {k_b, k_b};
  const Blob_id fresh[] = {k_b, k_c};
  EXPECT_FALSE(store->begin_write(stored, std::span(hints, 2)));
  EXPECT_FALSE(store->begin_write(twice, std::span(hints, 2)));
  EXPECT_FALSE(store->begin_write(fresh, std::span(hints, 3)));
  auto t = store->begin_write(fresh, std::span(hints, 2));
  ASSERT_TRUE(t);
  for (size_t i = 0; i < 2; ++i) {
    // A new stream has taken no pages yet: size and capacity both start at 0.
    EXPECT_EQ(t->writer(i)->size(), 0u);
    EXPECT_EQ(t->writer(i)->capacity(), 0u);
  }
  EXPECT_EQ(t->writer(2), nullptr);

  Memory_file* file = nullptr;
  auto read_only = open_memory_store(new_store_content(4096, 0), &file);
  // Write access is cleared after the store is open, so `begin_write` is what notices it.
  file->writable = false;
  EXPECT_FALSE(read_only->begin_write(fresh, std::span(hints, 2)));
}

TEST(Simple_blob_store2, streams_take_pages_as_written_and_stop_at_their_capacity) {
  auto store = open_memory_store(new_store_content(4096, 0));
  const Blob_id ids[] = {k_a, k_b};
  // The hint 3 * 4096 + 1 rounds up to whole pages: 4 pages, capacity 16384.
  const uint64_t hints[] = {0, 3 * 4096 + 1};
  auto t = store->begin_write(ids, hints);
  Write_stream& w = *t->writer(0);
  const Bytes ten = blob_bytes(k_a, 10);
  ASSERT_TRUE(w.write(ten.data(), 10));
  // Ten bytes already take a whole 4096-byte page.
  EXPECT_EQ(w.capacity(), 4096u);
  EXPECT_EQ(w.size(), 10u);
  EXPECT_EQ(w.tell(), 10u);
  ASSERT_TRUE(t->writer(1)->write(ten.data(), 10));
  EXPECT_EQ(t->writer(1)->capacity(), 4u * 4096) << "the hint sets the least allocation";

  Bytes back(10);
  // Origin 1 counts back from the size: 10 - 10 = 0. Origin 2 counts from the current position: 10
  // + 4000 = 4010. Origin 0 is absolute.
  ASSERT_TRUE(w.seek(10, 1));  // back from the size
  EXPECT_EQ(w.tell(), 0u);
  ASSERT_TRUE(w.read(back.data(), 10));
  EXPECT_TRUE(back == ten);
  ASSERT_TRUE(w.seek(0, 1));
  EXPECT_EQ(w.tell(), 10u) << "seek (0, 1) goes to the size";
  ASSERT_TRUE(w.seek(4000, 2));
  EXPECT_EQ(w.tell(), 4010u);
  // 10 - 11 falls before the start; the failure sticks to the stream.
  EXPECT_FALSE(w.seek(11, 1)) << "before the start";
  EXPECT_TRUE(w.failed());
  EXPECT_FALSE(w.seek(0, 0)) << "a failed stream stays failed";

  Write_stream& r = *t->writer(1);
  Bytes whole(r.capacity());
  ASSERT_TRUE(r.seek(0, 0));
  // Reads may go past the written size, up to the capacity.
  EXPECT_TRUE(r.read(whole.data(), whole.size())) << "exactly the capacity";
  EXPECT_FALSE(r.read(whole.data(), 1)) << "one byte more";
  EXPECT_TRUE(r.failed());
}

TEST(Simple_blob_store2, seeking_to_the_capacity_fails_the_stream) {
  auto store = open_memory_store(new_store_content(4096, 0));
  const uint64_t hint = 0;
  auto t = store->begin_write(std::span(&k_a, 1), std::span(&hint, 1));
  Write_stream& w = *t->writer(0);
  ASSERT_TRUE(w.write("abc", 3));
  // The position must stay below the capacity: 4095 is accepted, 4096 fails the stream and every
  // later write.
  ASSERT_TRUE(w.seek(4095, 0));
  EXPECT_FALSE(w.seek(4096, 0));
  EXPECT_TRUE(w.failed());
  EXPECT_FALSE(w.write("d", 1));
}

TEST(Simple_blob_store2, commit_and_abort_finish_once) {
  auto store = open_memory_store(new_store_content(4096, 0));
  const uint64_t hint = 0;
  auto t = store->begin_write(std::span(&k_a, 1), std::span(&hint, 1));
  const Bytes data = blob_bytes(k_a, 5000);
  ASSERT_TRUE(t->writer(0)->write(data.data(), data.size()));
  EXPECT_EQ(t->commit(), Transact::k_committed);
  // A second finish changes nothing: commit answers k_finished, and abort answers true without
  // removing the committed blob.
  EXPECT_EQ(t->commit(), Transact::k_finished);
  EXPECT_TRUE(t->abort());
  EXPECT_TRUE(has_blob(*store, k_a, 5000));

  auto u = store->begin_write(std::span(&k_b, 1), std::span(&hint, 1));
  ASSERT_TRUE(u->writer(0)->write(data.data(), 100));
  EXPECT_TRUE(u->abort());
  EXPECT_EQ(u->commit(), Transact::k_finished);
  std::unique_ptr<Record_reader> r;
  EXPECT_FALSE(store->open_readers(std::span(&k_b, 1), std::span(&r, 1)));
}

TEST(Simple_blob_store2, an_empty_blob_is_stored_and_found) {
  auto store = open_memory_store(new_store_content(4096, 0));
  const uint64_t hint = 0;
  auto t = store->begin_write(std::span(&k_a, 1), std::span(&hint, 1));
  // Committing without any write stores a blob of size and capacity 0, and a zero-length read of
  // it succeeds.
  ASSERT_EQ(t->commit(), Transact::k_committed);
  std::unique_ptr<Record_reader> r;
  ASSERT_TRUE(store->open_readers(std::span(&k_a, 1), std::span(&r, 1)));
  EXPECT_EQ(r->size(), 0u);
  EXPECT_EQ(r->capacity(), 0u);
  EXPECT_TRUE(r->read(0, nullptr, 0));
}

// Each allocation of a stream is a run of its own: 30 of them take two records, 28 runs and a
// link, then the last 2.
TEST(Simple_blob_store2, a_blob_of_more_than_29_runs_spans_linked_records) {
  Memory_file* file = nullptr;
  auto store = open_memory_store(new_store_content(4096, 0), &file);
  // k_a is stored first, so k_b's records come after the directory, the free list and k_a.
  ASSERT_EQ(put_blobs(*store, {{k_a, 10}}), 0);
  const uint64_t hint = 0;
  auto t = store->begin_write(std::span(&k_b, 1), std::span(&hint, 1));
  // 30 writes of 4096 bytes, the last one of 4091, give 30 allocations and so 30 runs.
  const Bytes data = blob_bytes(k_b, 30 * 4096 - 5);
  for (size_t i = 0; i < 30; ++i) {
    const uint64_t n = std::min<uint64_t>(4096, data.size() - i * 4096);
    ASSERT_TRUE(t->writer(0)->write(data.data() + i * 4096, n));
  }
  ASSERT_EQ(t->commit(), Transact::k_committed);

  Parsed_store s;
  ASSERT_TRUE(parse_store(file->current(), s));
  const Parsed_store::Blob* b = record_of(s, k_b);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->runs.size(), 30u);
  // Run starts ascend, so the runs are read back in the order they were allocated.
  for (size_t i = 1; i < 30; ++i) EXPECT_LT(b->runs[i - 1].first, b->runs[i].first) << "allocation order kept";
  const Bytes& f = file->current();
  // Each record has 29 run slots of 8 bytes from offset 24 (24 + 29 * 8 = 256); the last slot here
  // holds the link to record 4.
  const uint64_t head = 32 + 256 * 3;  // records: directory, free list, k_a, then k_b
  EXPECT_EQ(field<uint32_t>(f, head + 24 + 8 * 28), 4u) << "link to the next record";
  EXPECT_EQ(field<uint32_t>(f, head + 24 + 8 * 28 + 4), 0xFFFFFFFFu);
  EXPECT_EQ(field<uint32_t>(f, head + 256), 1u);
  EXPECT_EQ(field<int64_t>(f, head + 256 + 16), -1) << "a continuation carries no size";
  EXPECT_EQ(field<uint32_t>(f, head + 256 + 24 + 16), 0xFFFFFFFFu) << "2 runs, then the end";

  std::unique_ptr<Record_reader> r;
  ASSERT_TRUE(store->open_readers(std::span(&k_b, 1), std::span(&r, 1)));
  // The capacity counts whole pages (122880), not the 122875 bytes written.
  EXPECT_EQ(r->capacity(), 30u * 4096);
  Bytes back(data.size());
  ASSERT_TRUE(r->read(0, back.data(), back.size()));
  EXPECT_TRUE(back == data);
  // 29 * 4096 + 10 + 4086 = 122880, exactly the capacity; one more byte is refused.
  ASSERT_TRUE(r->read(4096 * 29 + 10, back.data(), 4096 - 10)) << "up to the capacity";
  EXPECT_FALSE(r->read(4096 * 29 + 10, back.data(), 4096 - 9));
  test::expect_no_overlap(f);
}

TEST(Simple_blob_store2, open_readers_fills_nothing_unless_every_id_is_stored) {
  auto store = open_memory_store(new_store_content(4096, 0));
  ASSERT_EQ(put_blobs(*store, {{k_a, 10}, {k_b, 20}}), 0);
  const Blob_id ids[] = {k_a, k_c, k_b};
  std::unique_ptr<Record_reader> readers[3];
  // k_c is missing, so the call fails, and not even the readers for k_a and k_b are set.
  EXPECT_FALSE(store->open_readers(ids, readers));
  for (const auto& r : readers) EXPECT_FALSE(r);
  const Blob_id found[] = {k_b, k_a, k_b};
  ASSERT_TRUE(store->open_readers(found, readers));
  EXPECT_EQ(readers[0]->size(), 20u);
  EXPECT_EQ(readers[1]->size(), 10u);
  EXPECT_EQ(readers[2]->size(), 20u) << "a repeated id gets its reader at every index";
  // The directory and the free list are looked up like any blob.
  const Blob_id reserved[] = {{0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE}, {0xFFFFFFFD, 0xFFFFFFFD, 0xFFFFFFFD}};
  ASSERT_TRUE(store->open_readers(reserved, std::span(readers, 2)));
  // The directory holds the 32-byte header and four records: directory, free list, k_a and k_b.
  // The free list is empty because nothing was given back.
  EXPECT_EQ(readers[0]->size(), 32u + 4 * 256);
  EXPECT_EQ(readers[1]->size(), 0u);
}

TEST(Simple_blob_store2, update_user_value_writes_only_a_change) {
  Memory_file* file = nullptr;
  auto store = open_memory_store(new_store_content(4096, 7), &file);
  const uint64_t changes = file->changes;
  // A callback that leaves the value as it is adds no change to the file.
  EXPECT_TRUE(store->update_user_value([](uint64_t& v) { EXPECT_EQ(v, 7u); }));
  EXPECT_EQ(file->changes, changes) << "an unchanged value writes nothing";
  EXPECT_TRUE(store->update_user_value([](uint64_t& v) { v = 0xABCDEF0123; }));
  // The user value sits at byte 24 of the header, and the change reaches the durable image.
  EXPECT_EQ(field<uint64_t>(file->durable(), 24), 0xABCDEF0123u);
  EXPECT_EQ(file->current().size(), 17u * 4096);
}

// Pages of an aborted transaction go to the free list; the next allocation takes the smallest
// run that fits instead of growing the file.
TEST(Simple_blob_store2, aborted_pages_are_reused_by_best_fit) {
  Memory_file* file = nullptr;
  auto store = open_memory_store(new_store_content(4096, 0), &file);
  // Seeding first gives the list its own pages, so both runs of the abort below appear as entries.
  seed_free_list(*store);
  const Blob_id ids[] = {k_a, k_b};
  const uint64_t hints[] = {0, 0};
  auto t = store->begin_write(ids, hints);
  const Bytes big = blob_bytes(k_a, 3 * 4096);
  ASSERT_TRUE(t->writer(0)->write(big.data(), big.size()));
  ASSERT_TRUE(t->writer(1)->write(big.data(), 4096));
  ASSERT_TRUE(t->abort());
  const uint64_t size = file->current().size();
  Parsed_store s;
  ASSERT_TRUE(parse_store(file->current(), s));
  ASSERT_EQ(s.free_entries.size(), 2u);

  ASSERT_EQ(put_blobs(*store, {{k_c, 4000}}), 0);
  // k_c's 4000 bytes need one page; best fit takes the one-page run over the three-page run, and
  // the file does not grow.
  EXPECT_EQ(file->current().size(), size);
  s = {};
  ASSERT_TRUE(parse_store(file->current(), s));
  ASSERT_EQ(s.free_entries.size(), 1u);
  // Entries are page ranges [first, end): only the three-page run is left.
  EXPECT_EQ(s.free_entries[0].second - s.free_entries[0].first, 3u) << "the one-page run was taken";
  EXPECT_TRUE(has_blob(*store, k_c, 4000));
  test::expect_no_overlap(file->current());
}

// The mend of a commit that recorded a blob shorter than what its writer wrote: a failed
// stream fails the commit, and its transaction's pages go back.
TEST(Simple_blob_store2, commit_fails_when_a_stream_failed) {
  Memory_file* file = nullptr;
  auto store = open_memory_store(new_store_content(4096, 0), &file);
  seed_free_list(*store);
  // Memory_file refuses growth past 26 pages, so the 20-page write below fails part-way.
  file->max_size = 18 * 4096 + 8 * 4096;  // a full disk
  const Blob_id ids[] = {k_a, k_b};
  const uint64_t hints[] = {0, 0};
  auto t = store->begin_write(ids, hints);
  const Bytes data = blob_bytes(k_a, 20 * 4096);
  ASSERT_TRUE(t->writer(0)->write(data.data(), 4096));
  ASSERT_TRUE(t->writer(1)->write(data.data(), 4096));
  EXPECT_FALSE(t->writer(1)->write(data.data(), data.size()));
  // k_a's own write succeeded, yet it is not stored: a commit adds either all of its blobs or
  // none.
  EXPECT_EQ(t->commit(), Transact::k_failed);
  std::unique_ptr<Record_reader> r;
  EXPECT_FALSE(store->open_readers(std::span(&k_a, 1), std::span(&r, 1)));
  Parsed_store s;
  ASSERT_TRUE(parse_store(file->current(), s));
  EXPECT_EQ(s.free_entries.size(), 2u);
  // The freed pages and the ids can both be used again.
  EXPECT_EQ(put_blobs(*store, {{k_a, 4096}}), 0) << "the ids stay free";
}

// Two transactions racing for one id: the second to finish is told its records were not added
// and its pages go back.
TEST(Simple_blob_store2, the_second_of_two_transactions_adding_one_id_is_refused) {
  Memory_file* file = nullptr;
  auto store = open_memory_store(new_store_content(4096, 0), &file);
  seed_free_list(*store);
  const uint64_t hint = 0;
  // begin_write checks only stored ids, so two open transactions may reserve the same one.
  auto first = store->begin_write(std::span(&k_a, 1), std::span(&hint, 1));
  auto second = store->begin_write(std::span(&k_a, 1), std::span(&hint, 1));
  ASSERT_TRUE(first && second);
  const Bytes data = blob_bytes(k_a, 6000);
  ASSERT_TRUE(first->writer(0)->write(data.data(), data.size()));
  ASSERT_TRUE(second->writer(0)->write(data.data(), 100));
  EXPECT_EQ(first->commit(), Transact::k_committed);
  EXPECT_EQ(second->commit(), Transact::k_not_added);
  // The blob kept is the first commit's 6000 bytes; the second transaction's page goes back as the
  // single free entry.
  EXPECT_TRUE(has_blob(*store, k_a, 6000));
  Parsed_store s;
  ASSERT_TRUE(parse_store(file->current(), s));
  EXPECT_EQ(s.free_entries.size(), 1u);
  test::expect_no_overlap(file->current());
}

// Past the 271 records of a new directory, the directory takes more pages, doubling.
TEST(Simple_blob_store2, the_directory_grows_past_its_first_pages) {
  Memory_file* file = nullptr;
  auto store = open_memory_store(new_store_content(4096, 0), &file);
  std::vector<std::pair<Blob_id, uint64_t>> blobs;
  // Sizes i % 50 include empty blobs. Two batches of 350 make the directory grow during a commit.
  for (uint32_t i = 0; i < 700; ++i) blobs.push_back({{i, 1, 2}, i % 50});
  for (size_t from = 0; from < blobs.size(); from += 350) {
    ASSERT_EQ(put_blobs(*store, {blobs.begin() + static_cast<std::ptrdiff_t>(from),
                                 blobs.begin() + static_cast<std::ptrdiff_t>(from + 350)}), 0);
  }
  // A store reopened from the image proves the grown directory was written out, not only held in
  // memory.
  auto reopened = open_memory_store(file->current());
  for (const auto& [id, size] : blobs) ASSERT_TRUE(has_blob(*reopened, id, size)) << id.id0;
  Parsed_store s;
  ASSERT_TRUE(parse_store(file->current(), s));
  // 700 blobs plus the directory and free-list records.
  EXPECT_EQ(s.records.size(), 702u);
  // Record 0 is the directory; doubling keeps it within a few runs.
  EXPECT_LE(s.records[0].runs.size(), 3u);
  test::expect_no_overlap(file->current());
}

// Thousands of scattered runs given back at once fill all 29 runs of the free list's record:
// the list then moves into one run, and keeps every entry.
TEST(Simple_blob_store2, a_free_list_of_many_scattered_runs_keeps_every_entry) {
  Memory_file* file = nullptr;
  // Pages of 544 bytes hold 68 free entries of 8 bytes each.
  auto store = open_memory_store(new_store_content(544, 0), &file);
  const Blob_id ids[] = {k_a, k_b};
  const uint64_t hints[] = {0, 0};
  auto t = store->begin_write(ids, hints);
  // Alternating writes interleave the two blobs' pages, so no two runs given back touch.
  const Bytes page(544, std::byte{1});
  constexpr size_t k_runs = 2 * 1100;  // 29 pages of the list hold 29 * 68 entries
  for (size_t i = 0; i < k_runs / 2; ++i) {
    ASSERT_TRUE(t->writer(0)->write(page.data(), page.size()));
    ASSERT_TRUE(t->writer(1)->write(page.data(), page.size()));
  }
  ASSERT_TRUE(t->abort());

  Parsed_store s;
  ASSERT_TRUE(parse_store(file->current(), s));
  uint64_t free_pages = 0;
  for (const auto& e : s.free_entries) free_pages += e.second - e.first;
  // Up to 29 of the pages given back may become the list's own storage.
  EXPECT_GE(free_pages, k_runs - 29) << "every page given back is listed, but for the list's own";
  // Record 1 is the free list, now held in a single run.
  EXPECT_EQ(s.records[1].runs.size(), 1u);
  test::expect_no_overlap(file->current());
  const uint64_t before = file->current().size();
  ASSERT_EQ(put_blobs(*store, {{k_c, 500}}), 0);
  EXPECT_TRUE(has_blob(*store, k_c, 500));
  // 500 bytes fit one 544-byte page, taken from the list instead of the end of the file.
  EXPECT_EQ(file->current().size(), before) << "a free page was reused";
  test::expect_no_overlap(file->current());
}

}  // namespace
}  // namespace quarn::utl::sbs
