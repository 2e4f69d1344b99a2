/*
 * Checks the package readers against packages made by the project's writer (write_package), by the
 * external zip and python3 tools, and by copies patched byte by byte. Each test builds a package
 * in a Scratch_folder and opens it in one of three ways: through detail::Archive_index_impl,
 * through the shared reader from open_shared_slpk, or through the sequential reader from
 * open_slpk_sequential. It then compares what comes back with the fixture entries. The index is
 * either mapped from the writer's stored hash index or built from the zip central directory, and
 * the tests check which path was taken.
 */
#include "storage/slpk_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <thread>

#include "package_fixture.h"
#include "zip_builder.h"
#include "storage/detail/archive_index.h"
#include "storage/entry_name.h"
#include "storage/location.h"
#include "utl/file.h"

namespace quarn::utl {
namespace {

using namespace quarn::test;

// Reads a T from byte offset `at` through memcpy, so the unaligned offsets of zip fields are fine;
// there is no bounds check, so the caller must keep at + sizeof(T) within b.
template <class T>
T le_at(const std::string& b, uint64_t at) {
  T v{};
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}
// Overwrites sizeof(T) bytes in place, so the buffer length and every later offset stay the same.
template <class T>
void put_le(std::string& b, uint64_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// Produces a gzip stream, not a raw deflate stream, because windowBits 31 is 15 plus 16, which
// selects zlib's gzip wrapper.
std::string gzip_of(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // The buffer holds the whole deflateBound result plus slack, so a single deflate call with
  // Z_FINISH can finish without a refill loop.
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = uInt(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  // Trims the buffer to the bytes deflate actually produced.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A layer-like set of entries with the suffixes the readers resolve.
std::vector<Fixture_entry> layer_entries() {
  // Forty numbered entries, then five entries whose names exercise the suffix resolution in the
  // request test.
  std::vector<Fixture_entry> v = numbered_entries(40);
  // The body is real gzip output, so the request for "3dSceneLayer.json.gz" can report the gzip
  // encoding from the bytes it sees.
  v.push_back({"3dSceneLayer", gzip_of("{\"layerType\":\"3DObject\"}"), 2, 2});
  v.push_back({"metadata", "{\"nodeCount\":40}", 2, 1});
  v.push_back({"nodes/1/textures/0", "png bytes stored as bin", 4, 1});
  v.push_back({"nodes/1/textures/0_0_1", "dds", 64, 1});
  v.push_back({"statistics/f_1/0", "{}", 2, 1});
  return v;
}

// Writes every entry as a file under `root` at its entry name, for `zip` to pack.
void write_tree(const fs::path& root, const std::vector<Fixture_entry>& entries) {
  // ASSERT_TRUE inside this void helper returns from write_tree only; the calling test goes on and
  // fails later on a missing file.
  for (const Fixture_entry& e : entries) {
    // Full entry names, suffixes included, become the file paths, so zip stores exactly the names
    // the writer would have used.
    const fs::path f = root / make_entry_name(e.path, e.type, e.encoding);
    fs::create_directories(f.parent_path());
    ASSERT_TRUE(write_file(f, e.data.data(), e.data.size()));
  }
}

TEST(Slpk_reader, stored_index_and_central_directory_give_the_same_entries) {
  Scratch_folder dir;
  const auto entries = layer_entries();
  const fs::path ours = dir / "ours.slpk", zipped = dir / "zipped.slpk";
  ASSERT_TRUE(write_package(ours, entries));
  write_tree(dir / "tree", entries);
  // -0 stores entries uncompressed, -D leaves out directory entries and -X leaves out extra
  // attributes, so the central directory lists just the fixture entries.
  ASSERT_TRUE(run_quietly("cd " + quoted(dir / "tree") + " && zip -0 -q -r -D -X " + quoted(zipped) + " ."));

  // The writer's package carries a stored hash index and is mapped; the zip-made one has none, so
  // its index comes from the central directory.
  detail::Archive_index_impl mapped, central;
  ASSERT_TRUE(mapped.open(ours));
  ASSERT_TRUE(central.open(zipped));
  EXPECT_TRUE(mapped.is_mapped());
  EXPECT_FALSE(central.is_mapped());
  // The counts match exactly because zip added neither directory entries nor an index entry.
  EXPECT_EQ(central.record_count(), entries.size());

  auto a = open_shared_slpk(ours), b = open_shared_slpk(zipped);
  ASSERT_TRUE(a && b);
  for (const Fixture_entry& e : entries) {
    const std::string name = make_entry_name(e.path, e.type, e.encoding);
    std::string from_a, from_b;
    ASSERT_EQ(a->read(name, from_a), k_read_ok) << name;
    ASSERT_EQ(b->read(name, from_b), k_read_ok) << name;
    EXPECT_EQ(from_a, e.data);
    EXPECT_EQ(from_b, e.data);
  }
  // A miss must leave the output string untouched, which "kept" detects.
  std::string none = "kept";
  EXPECT_EQ(a->read("nodes/999/geometries/0.bin.gz", none), k_read_no_entry);
  EXPECT_EQ(none, "kept");
  EXPECT_TRUE(a->has_entry("metadata.json"));
  // A leading slash and backslash separators are both normalised before lookup.
  EXPECT_TRUE(a->has_entry("/metadata.json")) << "names are normalised before lookup";
  EXPECT_TRUE(b->has_entry("nodes\\0\\geometries\\0.bin.gz"));
}

TEST(Slpk_reader, requests_resolve_types_and_encodings) {
  Scratch_folder dir;
  const fs::path p = dir / "layer.slpk";
  ASSERT_TRUE(write_package(p, layer_entries()));
  auto reader = open_shared_slpk(p);
  ASSERT_TRUE(reader);
  // One request row: the request path and the accepted type and encoding masks, then the expected
  // return code, status, chosen type and encoding, and the path after the read.
  struct Case {
    const char* path;
    uint32_t types, encodings;
    int code, status;
    uint32_t type, encoding;
    const char* name;
  };
  // On a hit the path is rewritten to the stored entry name and status is 200. On a miss the path
  // stays as given, status is 404 and type and encoding read 1. Zero masks miss even "metadata",
  // which exists.
  const Case cases[] = {
      {"3dSceneLayer", 2, 1 | 2, 0, 200, 2, 2, "3dSceneLayer.json.gz"},
      {"metadata", 2, 1 | 2, 0, 200, 2, 1, "metadata.json"},
      {"metadata.json", 1, 1, 0, 200, 2, 1, "metadata.json"},
      {"3dSceneLayer.json.gz", 1, 1, 0, 200, 2, 2, "3dSceneLayer.json.gz"},  // gzip bytes seen
      {"nodes/1/textures/0", 8 | 16, 1, 0, 200, 16, 1, "nodes/1/textures/0.bin"},
      {"nodes/1/textures/0_0_1", 32 | 64, 1 | 2, 0, 200, 64, 1, "nodes/1/textures/0_0_1.bin.dds"},
      {"/nodes/2/geometries/0", 4, 2, 0, 200, 4, 2, "nodes/2/geometries/0.bin.gz"},
      {"nodes/2/geometries/0", 4, 1, 1, 404, 1, 1, "nodes/2/geometries/0"},
      {"metadata", 0, 0, 1, 404, 1, 1, "metadata"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // read(Connection_request&) fills status, content_type, encoding and path in place, and its
    // return value is the read code.
    Connection_request r;
    r.path = c.path;
    r.accepted_types = c.types;
    r.accepted_encodings = c.encodings;
    EXPECT_EQ(reader->read(r), c.code);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.encoding, c.encoding);
    EXPECT_EQ(r.path, c.name);
  }
}

// Rewrites bytes of a package made by our writer; the local header of `name` is found by its
// name, which our fixtures keep unique inside the file.
uint64_t local_header_of(const std::string& b, const std::string& name) {
  // The name starts right after the fixed 30-byte local file header, so the header begins 30 bytes
  // earlier. Local headers come before the central directory, so the first match is the local one.
  const size_t at = b.find(name);
  EXPECT_NE(at, std::string::npos);
  return at - 30;
}

TEST(Slpk_reader, entry_checks_crc_and_storage_method) {
  Scratch_folder dir;
  const fs::path p = dir / "p.slpk";
  ASSERT_TRUE(write_package(p, {{"zero", "unchecked"}, {"bad", "damaged"}, {"gz", gzip_of("x")}}));
  std::string b = read_file(p);
  // Offset 14 of a local header is the CRC-32 field. With a zero CRC the reader skips the check,
  // so "zero" still reads back.
  put_le<uint32_t>(b, local_header_of(b, "zero") + 14, 0);
  // "bad" is 3 bytes long, so +30+3 is the first data byte. Flipping one bit there leaves the
  // stored CRC stale.
  b[local_header_of(b, "bad") + 30 + 3] ^= 1;
  const fs::path q = dir / "q.slpk";
  ASSERT_TRUE(write_file(q, b.data(), b.size()));
  auto reader = open_shared_slpk(q);
  ASSERT_TRUE(reader);
  std::string body;
  EXPECT_EQ(reader->read("zero", body), k_read_ok);
  EXPECT_EQ(body, "unchecked");
  EXPECT_EQ(reader->read("bad", body), k_read_crc_mismatch);

  // A deflated entry (its sizes differ) is refused by both readers.
  write_tree(dir / "t", {{"big.json", std::string(4000, 'a')}});
  const fs::path deflated = dir / "deflated.zip";
  ASSERT_TRUE(run_quietly("cd " + quoted(dir / "t") + " && zip -9 -q -X " + quoted(deflated) + " big.json"));
  auto r2 = open_shared_slpk(deflated);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->read("big.json", body), k_read_not_stored);
  auto seq = open_slpk_sequential(deflated);
  ASSERT_TRUE(seq);
  // read_entry accepts a null Entry_info and still reports the storage method.
  EXPECT_EQ(seq->read_entry(0, &body, nullptr), k_read_not_stored);
}

TEST(Slpk_reader, one_shared_reader_per_package) {
  Scratch_folder dir;
  const fs::path p = dir / "s.slpk";
  ASSERT_TRUE(write_package(p, numbered_entries(3)));
  auto first = open_shared_slpk(p);
  ASSERT_TRUE(first);
  std::string backslashed = p.string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(open_shared_slpk(backslashed), first);
  EXPECT_EQ(open_shared_slpk(p.string() + "/"), first);
  EXPECT_EQ(open_shared_slpk(parse_location("file://" + p.string()).path), first);
  // A missing file yields an empty pointer from both open functions rather than a reader.
  EXPECT_FALSE(open_shared_slpk(dir / "missing.slpk"));
  EXPECT_FALSE(open_slpk_sequential(dir / "missing.slpk"));
}

TEST(Slpk_reader, sequential_reader_lists_entries_in_file_order) {
  Scratch_folder dir;
  const fs::path p = dir / "seq.slpk";
  const auto entries = layer_entries();
  ASSERT_TRUE(write_package(p, entries));
  auto reader = open_slpk_sequential(parse_location("file://" + p.string()).path);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entry_count(), entries.size());
  // The clone reads entries independently of the reader, which supplies offsets only; both must
  // agree on indexing.
  auto clone = reader->clone();
  ASSERT_TRUE(clone);
  uint64_t previous = 0;
  for (uint64_t i = 0; i < entries.size(); ++i) {
    const Fixture_entry& e = entries[i];
    uint64_t offset = 0;
    ASSERT_TRUE(reader->entry_offset(i, offset));
    // Offsets rise strictly, so entry indices follow the byte order of the local headers.
    EXPECT_TRUE(i == 0 || offset > previous);
    previous = offset;
    Entry_info info;
    std::string data;
    ASSERT_EQ(clone->read_entry(i, &data, &info), k_read_ok);
    EXPECT_EQ(info.name, make_entry_name(e.path, e.type, e.encoding));
    EXPECT_EQ(data, e.data);
    EXPECT_EQ(info.size, e.data.size());
    EXPECT_EQ(info.type, type_from_suffix(info.name));
  }
  Entry_info info;
  // An index equal to entry_count is one past the end and reports k_read_bad_index. Data may be
  // null when only info is wanted.
  EXPECT_EQ(reader->read_entry(entries.size(), nullptr, &info), k_read_bad_index);
  uint64_t offset = 0;
  EXPECT_FALSE(reader->entry_offset(entries.size(), offset));
  // Reading entry 0 again works after the out-of-range calls; it is the first numbered entry.
  EXPECT_EQ(reader->read_entry(0, nullptr, &info), k_read_ok);
  EXPECT_EQ(info.name, "nodes/0/geometries/0.bin.gz");
}

// Moves the hash index's central record from last to first: the package must then be indexed
// from its central directory, with every entry (the index entry too) still found.
TEST(Slpk_reader, index_entry_not_last_is_read_through_the_central_directory) {
  Scratch_folder dir;
  const fs::path p = dir / "p.slpk";
  const auto entries = numbered_entries(10);
  ASSERT_TRUE(write_package(p, entries));
  std::string b = read_file(p);
  // The writer ends a package with a 56-byte ZIP64 end record, a 20-byte locator and a 22-byte end
  // record, with no comment, so the ZIP64 record starts 98 bytes from the end.
  const uint64_t zip64 = b.size() - 22 - 20 - 56;
  // In the ZIP64 end record, the directory size sits at offset 40 and its offset at offset 48.
  const uint64_t cd_offset = le_at<uint64_t>(b, zip64 + 48), cd_size = le_at<uint64_t>(b, zip64 + 40);
  std::vector<std::string> records;
  for (uint64_t at = cd_offset; at < cd_offset + cd_size;) {
    // A central header is 46 fixed bytes plus the name, extra and comment lengths stored at
    // offsets 28, 30 and 32.
    const uint64_t len = 46 + le_at<uint16_t>(b, at + 28) + le_at<uint16_t>(b, at + 30) + le_at<uint16_t>(b, at + 32);
    records.push_back(b.substr(at, len));
    at += len;
  }
  // The one extra record is the hash index entry, which the writer puts last.
  ASSERT_EQ(records.size(), entries.size() + 1);
  // Rotating by one moves the last record, the index entry, to the front. The local header offsets
  // inside the records are unchanged, so the zip stays valid.
  std::rotate(records.begin(), records.end() - 1, records.end());
  std::string cd;
  for (const std::string& r : records) cd += r;
  // The replacement has the same length, so the end records still describe the directory
  // correctly.
  b.replace(cd_offset, cd_size, cd);
  const fs::path q = dir / "q.slpk";
  ASSERT_TRUE(write_file(q, b.data(), b.size()));
  expect_valid_zip(q);
  detail::Archive_index_impl index;
  ASSERT_TRUE(index.open(q));
  EXPECT_FALSE(index.is_mapped());
  // A directory-built index counts the index entry too, which gives 11 here.
  EXPECT_EQ(index.record_count(), entries.size() + 1);
  auto reader = open_shared_slpk(q);
  ASSERT_TRUE(reader);
  for (const Fixture_entry& e : entries) {
    std::string body;
    ASSERT_EQ(reader->read(make_entry_name(e.path, e.type, e.encoding), body), k_read_ok);
    EXPECT_EQ(body, e.data);
  }
}

// A stored index is used only when it fits the central directory; otherwise lookups go through
// the directory and find every entry. The index is ordered by the digest read as two
// little-endian 64-bit words (other producers' readers search by that order).
TEST(Slpk_reader, a_stored_index_that_does_not_fit_the_directory_is_refused) {
  Scratch_folder dir;
  const fs::path p = dir / "index.slpk";
  const auto entries = numbered_entries(200);
  ASSERT_TRUE(write_package(p, entries));
  const std::string good = read_file(p);
  // stored_index_of locates the index entry's body: count records of 24 bytes each, starting at
  // byte `at`.
  const Stored_index_span index = stored_index_of(good);
  ASSERT_EQ(index.count, entries.size());
  std::vector<std::string> records;
  for (uint64_t i = 0; i < index.count; ++i) records.push_back(good.substr(index.at + i * 24, 24));
  // Compares the 16-byte digest as a pair of little-endian 64-bit words, the order the writer must
  // produce.
  const auto word_less = [](const std::string& x, const std::string& y) {
    return std::pair(le_at<uint64_t>(x, 0), le_at<uint64_t>(x, 8)) < std::pair(le_at<uint64_t>(y, 0), le_at<uint64_t>(y, 8));
  };
  ASSERT_TRUE(std::is_sorted(records.begin(), records.end(), word_less));
  const auto with_records = [&](std::vector<std::string> r) {
    std::string b = good;
    for (uint64_t i = 0; i < r.size(); ++i) b.replace(index.at + i * 24, 24, r[i]);
    return b;
  };
  // memcmp weighs the low byte of each word first, so with 200 digests this order differs from the
  // word order, as the next assertion confirms.
  std::vector<std::string> bytewise = records;
  std::sort(bytewise.begin(), bytewise.end(), [](const std::string& x, const std::string& y) {
    return std::memcmp(x.data(), y.data(), 16) < 0;
  });
  ASSERT_NE(bytewise, records) << "the fixture must tell the two orders apart";
  std::vector<std::string> one_offset = records, past_directory = records;
  // Every record points at record 7's entry, so the offsets no longer match distinct directory
  // entries.
  for (std::string& r : one_offset) put_le<uint64_t>(r, 16, le_at<uint64_t>(records[7], 16));
  // Record 3's offset, at byte 16 of the record, now points at the file's last byte, past every
  // entry.
  put_le<uint64_t>(past_directory[3], 16, good.size() - 1);
  struct Case {
    const char* why;
    std::string package;
    Hash_index_use use;
  };
  // Each variant is the same length as the original, because records are overwritten in place.
  const Case cases[] = {
      {"as written", good, Hash_index_use::used},
      {"sorted byte-wise", with_records(bytewise), Hash_index_use::refused},
      {"every record at one entry", with_records(one_offset), Hash_index_use::refused},
      {"a record past the directory", with_records(past_directory), Hash_index_use::refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path q = dir / "case.slpk";
    ASSERT_TRUE(write_file(q, c.package.data(), c.package.size()));
    auto reader = open_shared_slpk(q);
    ASSERT_TRUE(reader);
    // A refused index changes only how lookups run; every entry must still read back intact.
    EXPECT_EQ(reader->hash_index(), c.use);
    for (const Fixture_entry& e : entries) {
      std::string body;
      ASSERT_EQ(reader->read(make_entry_name(e.path, e.type, e.encoding), body), k_read_ok) << e.path;
      EXPECT_EQ(body, e.data);
    }
  }
}

// Plain zips (no ZIP64 records) are found by their end record, which must start within the
// last 1,280 bytes: a longer archive comment hides it.
TEST(Slpk_reader, plain_end_record_and_archive_comment) {
  Scratch_folder dir;
  // Comment lengths of 0, 1000 and 1300 fall on both sides of the search window.
  for (const int comment : {0, 1000, 1300}) {
    SCOPED_TRACE(comment);
    const fs::path p = dir.path() / ("c" + std::to_string(comment) + ".zip");
    // python3's zipfile stores entries uncompressed by default and writes no ZIP64 records for an
    // archive this small.
    ASSERT_TRUE(run_quietly("python3 -c \"import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n"
                            "z.writestr('a.json', 'alpha'); z.writestr('b/c.bin', 'beta')\n"
                            "z.comment = b'c' * " + std::to_string(comment) + "\nz.close()\" " + quoted(p)));
    auto reader = open_shared_slpk(p);
    // The 22-byte end record must start within the last 1280 bytes, so at most 1258 comment bytes
    // fit. The 1000-byte comment passes and the 1300-byte one hides the record.
    if (comment > 1280 - 22) {
      EXPECT_FALSE(reader);
      continue;
    }
    ASSERT_TRUE(reader);
    std::string body;
    EXPECT_EQ(reader->read("b/c.bin", body), k_read_ok);
    EXPECT_EQ(body, "beta");
  }
}

TEST(Slpk_reader, concurrent_reads_of_one_package) {
  Scratch_folder dir;
  const fs::path p = dir / "mt.slpk";
  const auto entries = numbered_entries(500);
  ASSERT_TRUE(write_package(p, entries));
  auto reader = open_shared_slpk(p);
  ASSERT_TRUE(reader);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // Thread t starts at entry t and steps by 3, so threads 0 to 7 cover every entry. Most entries
  // are read by two or three threads at once; entry 6, for example, is read by threads 0, 3 and 6.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (size_t i = size_t(t); i < entries.size(); i += 3) {
        Connection_request r;
        // The path has no suffix; masks 4 and 2 resolve it as in the table row for
        // "/nodes/2/geometries/0".
        r.path = entries[i].path;
        r.accepted_types = 4;
        r.accepted_encodings = 2;
        // Failures are counted atomically and checked after join, because an EXPECT inside the
        // threads would not pin the entry down.
        if (reader->read(r) != k_read_ok || r.body != entries[i].data) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace quarn::utl
