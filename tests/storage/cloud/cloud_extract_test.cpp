// Packages stored as one object: copied out entry by entry, first from a store in memory (what
// is copied, refused and left out, and how failures are named), then from the emulators, where
// the copy must give what the copy of the same local package gives.
#include "storage/cloud/cloud_extract.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "storage/cloud/azure_client.h"
#include "storage/cloud/cloud_naming.h"
#include "storage/cloud/cloud_writer.h"
#include "storage/cloud/data_connection_cloud.h"
#include "storage/cloud/emulators.h"
#include "storage/cloud/s3_client.h"
#include "storage/data_connection_factory.h"
#include "storage/entry_name.h"
#include "storage/eslpk_writer.h"
#include "storage/extract.h"
#include "storage/package_fixture.h"
#include "storage/zip_bytes.h"
#include "support/test_layers.h"
#include "utl/message_ids.h"

namespace quarn::utl {
namespace {

using test::make_zip;
using test::Zip_test_entry;
using test::no_other_credentials;
namespace fs = std::filesystem;

// One object in memory; the ranged read at `fail_from` answers 503.
class One_object_store final : public Blob_store {
 public:
  // Whole-object get and put answer 405, so a copy that succeeds must have read only through head
  // and get_range. Only a ranged read that starts exactly at fail_from answers 503.
  explicit One_object_store(std::string object, int32_t head_status = k_blob_ok, uint64_t fail_from = UINT64_MAX)
      : object_(std::move(object)), head_status_(head_status), fail_from_(fail_from) {}
  int32_t put(const Blob_address&, const Blob_properties&, const void*) override { return 405; }
  int32_t get(const Blob_address&, std::string&, Blob_properties*) override { return 405; }
  int32_t get_range(const Blob_address&, void* destination, uint64_t count, uint64_t offset) override {
    if (offset == fail_from_) return 503;
    // Checking count against size minus offset, after ruling out an offset past the end, avoids
    // the overflow that adding offset and count could cause.
    if (offset > object_.size() || count > object_.size() - offset) return 416;
    std::memcpy(destination, object_.data() + offset, count);
    return k_blob_ok;
  }
  int32_t head(const Blob_address&, Blob_properties& properties) override {
    properties.size = object_.size();
    return head_status_;
  }

 private:
  std::string object_;
  int32_t head_status_;
  uint64_t fail_from_;
};

// The defaulted equality lets whole maps of written entries be compared in one check.
struct Written {
  std::string data;
  uint32_t type, encoding;
  bool operator==(const Written&) const = default;
};

// Records each appended entry by its path and refuses one chosen path. The mutex guards the map,
// so appends made from several threads do not race.
class Recording_writer final : public Slpk_writer {
 public:
  explicit Recording_writer(std::string refused = {}) : refused_(std::move(refused)) {}
  bool create(const fs::path&, int) override { return true; }
  // Writing to a stream is not supported by this writer, so that path always fails.
  bool create_on_stream(std::shared_ptr<Output_stream>) override { return false; }
  bool append_file(std::string_view path, const void* data, int32_t size, uint32_t type, uint32_t encoding) override {
    if (path == refused_) return false;
    std::lock_guard lock(mutex_);
    // An entry appended twice under the same path keeps only the last data.
    entries[std::string(path)] = {std::string(static_cast<const char*>(data), size), type, encoding};
    return true;
  }
  bool save() override { return true; }
  bool discard() override { return true; }
  bool flush() override { return true; }

  std::map<std::string, Written> entries;

 private:
  std::string refused_;
  std::mutex mutex_;
};

// Gives the ids of the logged messages in the order they were posted.
std::vector<int32_t> message_ids(const Log_tracker& t) {
  std::vector<int32_t> ids;
  for (const Tracker_message& m : t.messages()) ids.push_back(m.id);
  return ids;
}

// Opening the blob can fail before extraction starts. That failure is logged with the same id and
// the same "location: reason" form that extraction uses for its own failures.
bool copy_from_memory(const std::string& object, Slpk_writer& writer, const std::shared_ptr<Log_tracker>& tracker,
                      Stream_ranges ranges = {}, int32_t head_status = k_blob_ok, uint64_t fail_from = UINT64_MAX) {
  Shared_read_only_blob blob;
  const bool opened =
      blob.open(std::make_unique<One_object_store>(object, head_status, fail_from), {"box", "pkg.slpk"});
  if (!opened) return log_error1(tracker, msg::IDS_SLL_IO_READ_FAILED, "s3://box/pkg.slpk: " + blob.failure());
  return extract_slpk_from_blob(blob, "s3://box/pkg.slpk", writer, 3, 3, tracker, ranges);
}

const std::vector<Zip_test_entry> k_layer_entries = {
    {"3dSceneLayer.json.gz", "\x1f\x8b\x08 layer"},
    {"nodes/0/geometries/0.bin", "geometry"},
    {"nodes/0/textures/0.jpg", "jpeg"},
    {"metadata.json", "{\"nodeCount\": 1}"},
};

// The names and flags a writer sees, and what the local copy also leaves out or refuses.
TEST(Cloud_extract, copies_entries_as_stored_and_refuses_what_the_local_copy_refuses) {
  // The type follows the name's extension, and gz encoding follows a ".gz" suffix.
  const std::map<std::string, Written> layer = {
      {"3dSceneLayer.json.gz", {"\x1f\x8b\x08 layer", k_type_json, k_encoding_gz}},
      {"nodes/0/geometries/0.bin", {"geometry", k_type_bin, k_encoding_none}},
      {"nodes/0/textures/0.jpg", {"jpeg", k_type_jpg, k_encoding_none}},
      {"metadata.json", {"{\"nodeCount\": 1}", k_type_json, k_encoding_none}},
  };
  struct Case {
    const char* why;
    Zip_test_entry extra;
    std::string refused_by_writer;
    std::vector<int32_t> messages;        // empty: the copy succeeds
    std::map<std::string, Written> more;  // written besides the layer's entries
  };
  const std::vector<Case> cases = {
      {"an entry of 0 bytes is left out", {"nodes/0/empty", ""}, "", {}, {}},
      {"the hash index is left out", {"@specialIndexFileHASH128@", std::string(24, 'i')}, "", {}, {}},
      {"'\\' separators read as '/'", {"nodes\\1\\features\\0.json.gz", "f"}, "", {},
       {{"nodes/1/features/0.json.gz", {"f", k_type_json, k_encoding_gz}}}},
      {"a stored leading separator", {"/etc/x", "x"}, "", {msg::IDS_I3S_IO_WRITE_FAILED}, {}},
      {"a name that leaves the destination", {"nodes/../../x", "x"}, "", {msg::IDS_I3S_IO_WRITE_FAILED}, {}},
      {"a compressed entry", {"nodes/2/a.bin", "packed", false, false, 8}, "", {msg::IDS_I3S_IO_READ_FAILED}, {}},
      {"sizes that differ", {"nodes/2/a.bin", "packed", false, false, 0, 5}, "", {msg::IDS_I3S_IO_READ_FAILED}, {}},
      {"a wrong CRC", {"nodes/2/a.bin", "bytes", false, false, 0, 0, true}, "", {msg::IDS_I3S_IO_READ_FAILED}, {}},
      {"the writer refuses an entry", {"nodes/2/a.bin", "bytes"}, "nodes/2/a.bin", {msg::IDS_I3S_IO_WRITE_FAILED}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<Zip_test_entry> entries = k_layer_entries;
    // Putting the extra entry third places it between layer entries, so it is neither the first
    // nor the last entry read.
    entries.insert(entries.begin() + 2, c.extra);
    Recording_writer writer(c.refused_by_writer);
    const auto tracker = make_log_tracker();
    // The ranges {64, 8} hold 64 × 8 = 512 bytes in memory, enough for every entry here.
    const bool ok = copy_from_memory(make_zip(entries).bytes, writer, tracker, {64, 8});
    EXPECT_EQ(ok, c.messages.empty());
    EXPECT_EQ(message_ids(*tracker), c.messages);
    if (!ok) continue;
    std::map<std::string, Written> expected = layer;
    expected.insert(c.more.begin(), c.more.end());
    // The entries written must equal the expected map exactly, so a skipped entry that got written
    // anyway would fail this check.
    EXPECT_EQ(writer.entries, expected);
  }
}

// Whatever keeps the package from being read names the package and why, and hides the URL's
// secrets.
TEST(Cloud_extract, a_package_that_cannot_be_read_fails_naming_it) {
  const std::string layer = make_zip(k_layer_entries).bytes;
  struct Case {
    const char* why;
    std::string object;
    int32_t head_status;
    uint64_t fail_from;
    Stream_ranges ranges;
    std::string text;
  };
  const Case cases[] = {
      {"a missing object", layer, 404, UINT64_MAX, {}, "s3://box/pkg.slpk: the store answered 404"},
      {"a failed ranged read", layer, k_blob_ok, 64, {32, 8}, "s3://box/pkg.slpk: the store answered 503 reading from byte 64"},
      {"an empty object", "", k_blob_ok, UINT64_MAX, {}, "s3://box/pkg.slpk: the package ends before its central directory"},
      {"a truncated package", layer.substr(0, 100), k_blob_ok, UINT64_MAX, {},
       "s3://box/pkg.slpk: the package ends before its central directory"},
      {"not a package", std::string(64, 'x'), k_blob_ok, UINT64_MAX, {},
       "s3://box/pkg.slpk: a record where an entry should begin is not a local file header"},
      {"an entry larger than what is read ahead", make_zip({{"big", std::string(300, 'b')}}).bytes, k_blob_ok,
       UINT64_MAX, {64, 4}, "s3://box/pkg.slpk: an entry needs more than the 256 bytes this copy holds in memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Recording_writer writer;
    const auto tracker = make_log_tracker();
    EXPECT_FALSE(copy_from_memory(c.object, writer, tracker, c.ranges, c.head_status, c.fail_from));
    ASSERT_EQ(tracker->messages().size(), 1u);
    EXPECT_EQ(tracker->messages()[0].id, msg::IDS_SLL_IO_READ_FAILED);
    // Each failure posts one message with one argument: the location, then the reason.
    EXPECT_EQ(tracker->messages()[0].arguments, std::vector<std::string>{c.text});
  }
  // A store family without a connected client: nothing to read with, which is a failure.
  Recording_writer writer;
  const auto tracker = make_log_tracker();
  // No Azure client is connected in this test. The message drops the user info from the location
  // and masks the query value with ***.
  EXPECT_FALSE(extract_slpk_from_blob("az://acct:S3CR3T@box/pkg.slpk?sig=S3CR3T", writer, 2, 2, tracker));
  ASSERT_EQ(message_ids(*tracker), std::vector<int32_t>{msg::IDS_SLL_IO_READ_FAILED});
  EXPECT_EQ(tracker->messages()[0].arguments[0],
            "az://box/pkg.slpk?sig=***: no client of the store is connected");
}

// Progress counts bytes against the object's size; a cancel stops the copy with one 8002.
TEST(Cloud_extract, reports_progress_in_bytes_and_stops_when_canceled) {
  // Records the total, the number of reports and the largest value reported, and cancels at the
  // chosen report. Only the first status change away from ok is kept.
  class Counting_tracker final : public Basic_tracker {
   public:
    void set_progress_total(int64_t total) override { total_ = total; }
    void report_progress(int64_t value) override {
      std::lock_guard lock(mutex_);
      ++reports_;
      last_ = std::max(last_, value);
      if (cancel_after_ && reports_ == cancel_after_) cancel();
    }
    int32_t set_status(int32_t status) override {
      int32_t expected = k_status_ok;
      status_.compare_exchange_strong(expected, status);
      return expected;
    }
    int32_t get_status() const override { return status_.load(); }
    void log(int32_t, int32_t id, uint64_t, const std::string*) override {
      std::lock_guard lock(mutex_);
      ids_.push_back(id);
    }
    int64_t total_ = 0, last_ = 0;
    int reports_ = 0, cancel_after_ = 0;
    std::vector<int32_t> ids_;
    std::atomic<int32_t> status_{k_status_ok};
    std::mutex mutex_;
  };
  std::vector<Zip_test_entry> entries;
  // 300 entries of 500 bytes each make a package many times larger than one 4096-byte range.
  for (int i = 0; i < 300; ++i) entries.push_back({"nodes/" + std::to_string(i) + "/geometries/0", std::string(500, 'g')});
  const std::string object = make_zip(entries).bytes;
  // A value of 0 never cancels; 10 cancels at the tenth progress report.
  for (int cancel_after : {0, 10}) {
    SCOPED_TRACE(cancel_after ? "canceled" : "whole");
    const auto tracker = std::make_shared<Counting_tracker>();
    tracker->cancel_after_ = cancel_after;
    Recording_writer writer;
    Shared_read_only_blob blob;
    ASSERT_TRUE(blob.open(std::make_unique<One_object_store>(object), {"box", "pkg.slpk"}));
    const bool ok = extract_slpk_from_blob(blob, "s3://box/pkg.slpk", writer, 2, 2, tracker, {4096, 8});
    EXPECT_EQ(tracker->total_, static_cast<int64_t>(object.size()));
    if (cancel_after == 0) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(writer.entries.size(), 300u);
      // The test bounds the number of reports to between 51 and 101 for the whole copy, and the
      // largest value may not pass the object's size.
      EXPECT_GT(tracker->reports_, 50);
      EXPECT_LE(tracker->reports_, 101);
      EXPECT_LE(tracker->last_, tracker->total_);
      EXPECT_TRUE(tracker->ids_.empty());
    } else {
      EXPECT_FALSE(ok);
      EXPECT_LT(writer.entries.size(), 300u);
      // Even though the copy is stopped while in progress, exactly one cancel message is logged.
      EXPECT_EQ(tracker->ids_, std::vector<int32_t>{msg::IDS_SLL_USER_CANCELED});
    }
  }
}

// ---- against the emulators

// A connected client of one family (what the command line makes for a run), its container made.
struct Family {
  const char* scheme;
  std::function<std::string()> missing;
  std::function<std::shared_ptr<void>()> connect;
};

// Lets gtest print a Family by its scheme in test output.
void PrintTo(const Family& f, std::ostream* out) { *out << f.scheme; }

constexpr const char* k_container = "scenepack-extract";

const Family k_families[] = {
    {"s3", [] { return test::Emulators::get().s3_missing(); },
     []() -> std::shared_ptr<void> {
       const test::Emulators& e = test::Emulators::get();
       Cloud_store_config config;
       config.access_key = e.s3_access_key();
       config.secret_key = e.s3_secret_key();
       config.endpoint = e.s3_endpoint();
       config.path_style = true;
       auto cnx = connect_s3(config, nullptr, no_other_credentials());
       if (!cnx) return nullptr;
       // A 409 means the bucket already exists, which is as good as creating it.
       const int32_t status = cnx->send(S3_operation("PUT", Blob_address{k_container, ""})).status;
       return status == 200 || status == 409 ? cnx : nullptr;
     }},
    {"az", [] { return test::Emulators::get().azure_missing(); },
     []() -> std::shared_ptr<void> {
       const test::Emulators& e = test::Emulators::get();
       Cloud_store_config config;
       config.kind = k_cloud_kind_azure;
       config.access_key = e.azure_account();
       config.secret_key = e.azure_key();
       config.endpoint = e.azure_endpoint();
       auto cnx = connect_azure(config, nullptr);
       if (!cnx) return nullptr;
       // Azure answers 201 for a new container and 409 for one that already exists; both are
       // accepted.
       const int32_t status = cnx->send(Azure_operation("PUT", Blob_address{k_container, ""}, "restype=container")).status;
       return status == 201 || status == 409 ? cnx : nullptr;
     }},
};

class Cloud_package : public ::testing::TestWithParam<Family> {};

// Maps each file's path under root, written with '/' separators, to its bytes, so two folder trees
// can be compared as maps.
std::map<std::string, std::string> files_of(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).generic_string()] = read_file(e.path());
  return files;
}

std::string scheme_location(const Family& f, const std::string& key) {
  return std::string(f.scheme) + "://" + k_container + "/" + key;
}

// A package uploaded as one object is copied into a local folder and under another prefix of the
// store: the folder holds what the copy of the local package gives, byte for byte, and so do
// the objects; the copied layer then reads through a cloud store connection.
TEST_P(Cloud_package, extracts_like_the_local_package) {
  const Family& family = GetParam();
  // Without its emulator, the family's test is skipped instead of failed.
  if (!family.missing().empty()) GTEST_SKIP() << family.scheme << " emulator: " << family.missing();
  // The connection is held for the whole test, so the blob stores made below keep finding it.
  const std::shared_ptr<void> client = family.connect();
  ASSERT_TRUE(client);
  test::Scratch_folder tmp;
  const fs::path package = tmp / "object_17.slpk";
  ASSERT_TRUE(testgen::write_test_layer(testgen::Test_layer::object_17, package, testgen::Test_layer_form::package));
  const std::string bytes = read_file(package);
  const std::unique_ptr<Blob_store> store = make_blob_store(family.scheme);
  ASSERT_TRUE(store);
  Blob_properties properties;
  properties.size = bytes.size();
  ASSERT_EQ(store->put({k_container, "packages/object_17.slpk"}, properties, bytes.data()), k_blob_ok);

  // The reference: the local package into a folder and under a prefix.
  std::shared_ptr<Slpk_writer> local_folder = make_extracted_slpk_writer();
  ASSERT_TRUE(local_folder->create(tmp / "local.eslpk", 0));
  Cloud_store_writer to_local_folder(local_folder);
  ASSERT_TRUE(extract_slpk_from_file(package, to_local_folder, nullptr));
  ASSERT_TRUE(local_folder->save());  // a folder appears whole at save
  auto local_objects = std::make_shared<Cloud_writer>(make_blob_store(family.scheme));
  ASSERT_TRUE(local_objects->create(scheme_location(family, "from-local/object_17.i3srest"), 0));
  Cloud_store_writer to_local_objects(local_objects);
  ASSERT_TRUE(extract_slpk_from_file(package, to_local_objects, nullptr));
  ASSERT_TRUE(local_objects->save());

  // The object into a folder, by its location; and under a prefix, read in small ranges.
  const auto tracker = make_log_tracker();
  auto folder = make_extracted_slpk_writer();
  ASSERT_TRUE(folder->create(tmp / "cloud.eslpk", 0));
  // The copy opens the object from its location string alone, through the connection held above.
  EXPECT_TRUE(extract_slpk_from_blob(scheme_location(family, "packages/object_17.slpk"), *folder, 3, 3, tracker));
  EXPECT_TRUE(folder->save());
  // The folder copied from the object must match the one copied from the local file, file for file
  // and byte for byte.
  EXPECT_EQ(files_of(tmp / "cloud.eslpk"), files_of(tmp / "local.eslpk"));

  Shared_read_only_blob blob;
  ASSERT_TRUE(blob.open(make_blob_store(family.scheme), {k_container, "packages/object_17.slpk"}));
  EXPECT_EQ(blob.size(), bytes.size());
  Cloud_writer objects(make_blob_store(family.scheme));
  ASSERT_TRUE(objects.create(scheme_location(family, "from-cloud/object_17.i3srest"), 0));
  // The ranges 4096 × 64 read the package in small ranges; the location text "package" is what
  // messages would name.
  EXPECT_TRUE(extract_slpk_from_blob(blob, "package", objects, 4, 4, tracker, {4096, 64}));
  EXPECT_TRUE(objects.save());
  // The streamed text is evaluated only when the check fails, that is, only when at least one
  // message exists.
  EXPECT_TRUE(tracker->messages().empty()) << tracker->messages()[0].text;

  // Each extracted file is mapped to its object keys under both prefixes. The two copies must
  // match each other in bytes and properties, and match the file's bytes.
  for (const auto& [name, data] : files_of(tmp / "local.eslpk")) {
    SCOPED_TRACE(name);
    Entry_objects from_local, from_cloud;
    ASSERT_TRUE(name_entry_objects(name, 1, 1, "from-local/object_17.i3srest", from_local));
    ASSERT_TRUE(name_entry_objects(name, 1, 1, "from-cloud/object_17.i3srest", from_cloud));
    for (size_t i = 0; i < from_local.keys.size(); ++i) {
      std::string a, b;
      Blob_properties pa, pb;
      ASSERT_EQ(store->get({k_container, from_local.keys[i]}, a, &pa), k_blob_ok);
      ASSERT_EQ(store->get({k_container, from_cloud.keys[i]}, b, &pb), k_blob_ok);
      EXPECT_EQ(b, data);
      EXPECT_EQ(a, b);
      EXPECT_EQ(pa, pb);
    }
  }

  // The copied layer through a cloud store connection: stored bytes, gzip said, type none.
  const Location layer = parse_location(scheme_location(family, "from-cloud/object_17.i3srest"));
  const std::shared_ptr<Data_connection> cnx = cmn::open_data_connection(layer);
  ASSERT_TRUE(cnx);
  EXPECT_EQ(cnx->kind(), 1);
  Connection_request page;
  page.path = "/nodepages/0";
  page.accepted_types = k_type_json;
  // The request accepts either no encoding or gzip.
  page.accepted_encodings = k_encoding_none | k_encoding_gz;
  cnx->get(page);
  EXPECT_EQ(page.status, k_http_ok);
  // The stored gzip bytes come back unchanged and marked gz, not inflated.
  EXPECT_EQ(page.encoding, k_encoding_gz);
  EXPECT_EQ(page.content_type, k_type_none);
  EXPECT_EQ(page.body, read_file(tmp / "local.eslpk" / "nodepages/0.json.gz"));
  Connection_request missing;
  // A path without a leading '/' still resolves; a node page that does not exist answers not found
  // with an empty body.
  missing.path = "nodepages/99";
  cnx->get(missing);
  EXPECT_EQ(missing.status, k_http_not_found);
  EXPECT_TRUE(missing.body.empty());
  // A package object is only ever extracted, never opened as a layer.
  EXPECT_FALSE(cmn::open_data_connection(parse_location(scheme_location(family, "packages/object_17.slpk"))));
}

// Each instantiated test is named after its scheme.
INSTANTIATE_TEST_SUITE_P(each_store, Cloud_package, ::testing::ValuesIn(k_families),
                         [](const ::testing::TestParamInfo<Family>& i) { return std::string(i.param.scheme); });

}  // namespace
}  // namespace quarn::utl
