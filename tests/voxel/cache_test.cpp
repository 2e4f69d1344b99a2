/*
 * Tests the voxel layer cache. The cache is a file beside the source, named after its stem with a
 * .vxc1 extension and stamped with the source's modification time in milliseconds. Processed
 * bricks, statistics and a brick tree are committed into it per variable, so a later open can
 * serve them without touching the source. Tests drive it through open_voxel_store, and also
 * directly through variable_writer (begin, then write_bricks, then a single commit_tree) and
 * variable_reader. Stamps decide staleness and fingerprints decide reuse. Forked processes check
 * that neither a concurrent reader nor a killed writer ever sees a torn variable.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "storage/blob_store_file.h"
#include "storage/simple_blob_store2.h"
#include "utl/file.h"
#include "voxel/layer_cache.h"
#include "voxel/memory_source.h"
#include "voxel/voxel_store.h"

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer the fork tests skip with the reason passed in; otherwise the macro does
// nothing.
#define QUARN_SKIP_UNDER_TSAN(why) GTEST_SKIP() << why
#else
#define QUARN_SKIP_UNDER_TSAN(why) (void)0
#endif

namespace quarn::vxl {
namespace {

namespace fs = std::filesystem;
using test::Memory_source;
using test::Source_creator;
using test::wait_for;
using V = i3s::Value_type;

constexpr int32_t k_side = 34;  // brick of 32 with its apron
// One float32 brick with its apron: 34 * 34 * 34 * 4 = 157216 bytes.
constexpr int32_t k_brick_bytes = k_side * k_side * k_side * 4;
// 32 * 32 * 32 * 4 = 131072 bytes.
constexpr int32_t k_plain_brick_bytes = 32 * 32 * 32 * 4;  // the store from source has no apron

class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    // Commits fsync: a memory-backed folder keeps the many-commit tests fast.
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    // The process id and a per-process counter give each test its own folder, so parallel test
    // processes and successive tests never share a cache file.
    dir_ = base / ("voxel_cache_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    // Anything left under the same name by an earlier run is removed first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    source_file_ = dir_ / "t.nc";
    utl::write_file(source_file_, "netcdf", 6);
    // Every test starts with the source at a known time, 1'700'000'000'000 ms, which later stamp
    // checks compare against.
    set_source_time(1'700'000'000'000);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Sets both access and modification time to ms, split into seconds and nanoseconds; for example
  // 1'700'000'000'000 becomes 1700000000 s and 0 ns. Reading the time back through file_time_ms
  // must give exactly ms, so stamps compare without rounding.
  void set_source_time(uint64_t ms) {
    const timespec times[2] = {{time_t(ms / 1000), long(ms % 1000) * 1000000},
                               {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source_file_.c_str(), times, 0), 0);
    ASSERT_EQ(file_time_ms(source_file_), ms);
  }
  // Reads the stamp kept in a blob store file under a shared lock through lock_and_recover.
  // UINT64_MAX means the file could not be opened or locked.
  uint64_t stamp_of(const fs::path& p) {
    utl::Lockable_file_posix file;
    if (!file.open(p)) return UINT64_MAX;
    uint32_t page = 0;
    uint64_t v = 0;
    return utl::sbs::lock_and_recover(file, utl::sbs::k_lock_shared, page, &v).ok() ? v : UINT64_MAX;
  }
  std::string location() const { return "file://" + source_file_.string(); }
  // The cache sits in the source's folder: t.nc maps to t.vxc1.
  fs::path cache_file() const { return dir_ / "t.vxc1"; }

  fs::path dir_;
  fs::path source_file_;
  static inline int counter_ = 0;
};

i3s::Vxl_format_desc float_format() {
  i3s::Vxl_format_desc f;
  f.type = V::float32;
  f.continuity = i3s::Vxl_continuity::continuous;
  return f;
}

// A layer of one float32 variable over 64 x 32 x 32 voxels: two bricks.
i3s::Vxl_layer_model_desc model(bool write, bool read) {
  i3s::Vxl_layer_model_desc m;
  // The two switches set the cache directions independently; model(false, false) uses no cache at
  // all.
  m.enableCacheWrite = write;
  m.enableCacheRead = read;
  i3s::Vxl_volume_desc volume;
  volume.dimensions[0].size = 64;
  volume.dimensions[1].size = 32;
  volume.dimensions[2].size = 32;
  m.layer.volumes.push_back(volume);
  i3s::Vxl_variable_desc v;
  v.name = "temperature";
  v.originalFormat = float_format();
  v.renderingFormat = float_format();
  // Readers below pass the same fingerprint, {2, "abc"}; any other fingerprint makes the cached
  // variable absent.
  v.fingerprint = {2, "abc"};
  m.layer.variables.push_back(v);
  return m;
}

std::shared_ptr<Memory_source> make_source() {
  auto s = std::make_shared<Memory_source>("temperature", std::array<int32_t, 3>{64, 32, 32}, float_format());
  // The fixed seed makes the values repeatable. Each value is a multiple of 1/8 below 125, so it
  // is exact in float and the cached bytes compare bit for bit.
  std::mt19937 random(31);
  for (int z = 0; z < 32; ++z) {
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 64; ++x) s->set(x, y, z, float(random() % 1000) / 8.0f);
    }
  }
  return s;
}

// Two slots for the bricks along x, at voxel origins 0 and 32. They use the plain brick size
// because data coming from the source has no apron.
std::vector<Brick_slot> brick_slots() {
  std::vector<Brick_slot> slots;
  for (int bx : {0, 1}) {
    Brick_slot s;
    s.voxel_origin = {bx * 32, 0, 0};
    s.brick_key = {bx, 0, 0};
    s.brick_bytes = k_plain_brick_bytes;
    slots.push_back(s);
  }
  return slots;
}

TEST_F(Cache, a_processed_variable_is_served_from_the_cache_without_its_source) {
  auto source = make_source();
  Source_creator creator{source};
  auto factory = std::make_shared<cmn::Data_connection_factory>();
  creator.add_to(*factory);
  auto executor = std::make_shared<test::Pool_executor>(4);

  std::vector<std::byte> processed;
  i3s::Vxl_stats_desc processed_stats;
  {
    // The first run only writes, so the variable is processed from the source.
    auto layer = open_voxel_store(location(), model(true, false), factory, executor, nullptr, nullptr);
    ASSERT_EQ(layer->connection(), nullptr);
    auto store = layer->open_variable(0, 0, 0, nullptr);
    ASSERT_NE(store, nullptr);
    // Opening the variable makes exactly one source connection.
    EXPECT_EQ(creator.calls->load(), 1);
    auto batch = store->request_bricks(brick_slots());
    ASSERT_EQ(wait_for(*batch), k_res_ready);
    processed = batch->value().data;
    processed_stats = store->get_stats()->value();
    // A root without a brick over the two leaves.
    std::vector<Tree_node> nodes(3);
    std::vector<Node_value_range> ranges(3);
    for (int i = 0; i < 2; ++i) {
      // Nodes 1 and 2 take the keys and value ranges of the two bricks just computed; node 0 keeps
      // its defaults as the brickless root.
      nodes[size_t(i + 1)].brick_key = batch->value().bricks[size_t(i)].brick_key;
      nodes[size_t(i + 1)].no_brick = 0;
      ranges[size_t(i + 1)] = batch->value().bricks[size_t(i)].range;
    }
    // The children list holds node 0's children in order, 1 and 2.
    const std::vector<uint32_t> children{1, 2};
    EXPECT_FALSE(store->commit(nodes, ranges, children));  // stores answer false; the writer committed
  }
  ASSERT_TRUE(fs::exists(cache_file()));
  // The commit stamped the file with the source time set in SetUp.
  EXPECT_EQ(stamp_of(cache_file()), 1'700'000'000'000u);

  *creator.calls = 0;
  // The second run only reads, so everything must come from the file and no source connection may
  // be made.
  auto layer = open_voxel_store(location(), model(false, true), factory, executor, nullptr, nullptr);
  auto store = layer->open_variable(0, 0, 0, nullptr);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(creator.calls->load(), 0);
  EXPECT_EQ(store->format().values, (std::array<int32_t, 3>{1, 256, 4096}));
  auto meta = store->get_tree_meta();
  ASSERT_EQ(wait_for(*meta), k_res_ready);
  EXPECT_EQ(meta->value().treeNodeCount, 3);
  EXPECT_EQ(meta->value().leafBrickCount, 2);
  EXPECT_EQ(meta->value().originalVariableFingerprint.hash, "abc");
  auto stats = store->get_stats();
  ASSERT_EQ(wait_for(*stats), k_res_ready);
  EXPECT_EQ(stats->value().mean, processed_stats.mean);
  EXPECT_EQ(stats->value().distribution, processed_stats.distribution);
  auto tree = store->get_tree();
  ASSERT_EQ(wait_for(*tree), k_res_ready);
  ASSERT_EQ(tree->value().nodes.size(), 3u);
  // The root has no brick, so its location is the empty one.
  EXPECT_EQ(tree->value().nodes[0].location(), Brick_location{});
  EXPECT_EQ(tree->value().children, (std::vector<uint32_t>{1, 2}));
  std::vector<Brick_slot> slots = brick_slots();
  // Bricks in the cache are addressed by the locations read back from the tree, not by key.
  for (int i = 0; i < 2; ++i) slots[size_t(i)].location = tree->value().nodes[size_t(i + 1)].location();
  auto batch = store->request_bricks(slots);
  ASSERT_EQ(wait_for(*batch), k_res_ready);
  // The bytes read back must equal the first run's processed output exactly.
  EXPECT_TRUE(batch->value().data == processed);
  EXPECT_EQ(creator.calls->load(), 0);
  EXPECT_EQ(source->reads.load(), 2);  // the two bricks of the first run only
}

// A file whose stamp differs from the source time is refused for reading. A write open deletes and
// recreates such a file, unless a file named with the current source time, t_<ms>.vxc1, exists.
// That dated file is read in place by a read open and moved over the main file by a write open. A
// zero stamp is filled in by a write open.
TEST_F(Cache, a_stale_file_is_refused_for_reading_and_replaced_or_promoted_for_writing) {
  auto cache = make_layer_cache();
  ASSERT_TRUE(cache->open_write(location()));
  cache.reset();
  EXPECT_EQ(stamp_of(cache_file()), 1'700'000'000'000u);
  ASSERT_TRUE(make_layer_cache()->open_write(location()));  // current: reused
  EXPECT_EQ(stamp_of(cache_file()), 1'700'000'000'000u);

  // Moving the source time 100 s forward makes the stored stamp stale.
  set_source_time(1'700'000'100'000);
  EXPECT_FALSE(make_layer_cache()->open_read(location()));
  ASSERT_TRUE(make_layer_cache()->open_write(location()));  // no dated file: deleted and made anew
  EXPECT_EQ(stamp_of(cache_file()), 1'700'000'100'000u);

  // A version of the source kept under its dated name is found again.
  const fs::path dated = dir_ / "t_1700000200000.vxc1";
  // Made with the stamp the source is about to get, so it is current once the source time changes.
  ASSERT_TRUE(utl::sbs::create_blob_store(dated, 3, {}, 1'700'000'200'000));
  set_source_time(1'700'000'200'000);
  ASSERT_TRUE(make_layer_cache()->open_read(location()));  // reads the dated file in place
  EXPECT_TRUE(fs::exists(dated));
  ASSERT_TRUE(make_layer_cache()->open_write(location()));  // promotes it
  EXPECT_FALSE(fs::exists(dated));
  EXPECT_EQ(stamp_of(cache_file()), 1'700'000'200'000u);

  // An unstamped file is stamped by a write open.
  fs::remove(cache_file());
  ASSERT_TRUE(utl::sbs::create_blob_store(cache_file(), 3, {}, 0));
  ASSERT_TRUE(make_layer_cache()->open_write(location()));
  EXPECT_EQ(stamp_of(cache_file()), 1'700'000'200'000u);
}

TEST_F(Cache, no_cache_file_is_made_for_a_location_without_a_file_path) {
  auto cache = make_layer_cache();
  // A location without a file scheme has no cache path, so open_write fails.
  EXPECT_FALSE(cache->open_write("s3://bucket/t.nc"));
  EXPECT_FALSE(cache->open_write("https://example.test/t.nc"));
  // No file with an empty stem may appear in the working folder.
  EXPECT_FALSE(fs::exists(".vxc1"));
  auto source = make_source();
  Source_creator creator{source};
  auto factory = std::make_shared<cmn::Data_connection_factory>();
  creator.add_to(*factory);
  // Even with both cache directions on, the layer falls back to the source.
  auto layer = open_voxel_store("s3://bucket/t.nc", model(true, true), factory, nullptr, nullptr, nullptr);
  EXPECT_NE(layer->open_variable(0, 0, 0, nullptr), nullptr);  // straight from the source
  EXPECT_EQ(creator.calls->load(), 1);
}

// The writer and reader of one variable, used directly.
struct Direct : Cache {
  // Metadata for two 32-voxel bricks along x with a one-voxel apron, so each stored brick takes
  // k_brick_bytes.
  i3s::Vxl_cached_tree_meta_desc meta() {
    i3s::Vxl_cached_tree_meta_desc m;
    m.brickSize = {32, 32, 32};
    m.volumeSize = {64, 32, 32};
    m.apronWidth = 1;
    m.cacheFormat = float_format();
    m.originalFormat = float_format();
    return m;
  }
  static Node_value_range some_range() {
    Node_value_range r;
    r.min = 0;
    r.max = 1;
    return r;
  }
};

TEST_F(Direct, zero_bricks_are_stored_compressed_and_random_ones_raw) {
  auto cache = make_layer_cache();
  ASSERT_TRUE(cache->open_write(location()));
  auto writer = cache->variable_writer(0, 0, 0, {2, "abc"});
  ASSERT_TRUE(writer->begin(meta()));
  // An all-zero brick compresses well and random bytes do not, so the writer must pick the layout
  // brick by brick.
  std::vector<std::byte> zeros(k_brick_bytes), noise(k_brick_bytes);
  std::mt19937 random(7);
  for (auto& b : noise) b = std::byte(random());
  const Node_value_range range = some_range();
  const Brick_record records[] = {{{0, 0, 0}, zeros.data(), k_brick_bytes, &range},
                                  {{1, 0, 0}, noise.data(), k_brick_bytes, &range}};
  ASSERT_TRUE(writer->write_bricks(records));
  // Key {0, 0, 0} is already written, so repeating the first record is refused.
  EXPECT_FALSE(writer->write_bricks(std::span(records, 1)));  // the same key again
  // A brick four bytes short of the size the metadata implies is refused.
  const Brick_record short_record{{2, 0, 0}, noise.data(), k_brick_bytes - 4, &range};
  EXPECT_FALSE(writer->write_bricks(std::span(&short_record, 1)));

  std::vector<Tree_node> nodes(2);
  nodes[0].brick_key = {0, 0, 0};
  nodes[0].no_brick = 0;
  nodes[1].brick_key = {1, 0, 0};
  nodes[1].no_brick = 0;
  std::vector<Node_value_range> ranges(2, range);
  // Here commit_tree gives 0 on success and 1 when refused. A tree naming only the first of the
  // two written bricks is refused without using up the single commit.
  EXPECT_EQ(writer->commit_tree({}, float_format(), std::span(nodes).first(1), std::span(ranges).first(1), {}), 1);
  ASSERT_EQ(writer->commit_tree({}, float_format(), nodes, ranges, {}), 0);
  EXPECT_EQ(writer->commit_tree({}, float_format(), nodes, ranges, {}), 1);  // one commit at most

  auto reader = cache->variable_reader(0, 0, 0, {2, "abc"}, false);
  ASSERT_NE(reader, nullptr);
  std::vector<Tree_node> read(2);
  std::vector<Node_value_range> read_ranges(2);
  ASSERT_TRUE(reader->read_tree(read, read_ranges, {}));
  const Brick_location zero_at = read[0].location(), noise_at = read[1].location();
  // The top byte of length_field gives the layout: 0xF1 for the compressed zero brick. The noise
  // brick is stored raw as 0xF0 with its full length, 157216, in the low bits.
  EXPECT_EQ(zero_at.length_field >> 24, 0xF1u);
  EXPECT_LT(zero_at.stored_length(), uint32_t(k_brick_bytes) / 10);
  EXPECT_EQ(noise_at.length_field, 0xF0000000u | uint32_t(k_brick_bytes));
  // The buffer is filled with 9 first, so a read that wrote nothing cannot pass as zeros.
  std::vector<std::byte> back(k_brick_bytes, std::byte{9});
  ASSERT_TRUE(reader->read_bricks(zero_at, back.data(), k_brick_bytes));
  EXPECT_TRUE(back == zeros);
  ASSERT_TRUE(reader->read_bricks(noise_at, back.data(), k_brick_bytes));
  EXPECT_TRUE(back == noise);
  // A buffer one byte short of the stored brick is refused.
  EXPECT_FALSE(reader->read_bricks(noise_at, back.data(), k_brick_bytes - 1));
}

TEST_F(Direct, an_unreadable_document_is_never_committed_and_another_fingerprint_resets_the_file) {
  auto cache = make_layer_cache();
  ASSERT_TRUE(cache->open_write(location()));
  const Node_value_range range = some_range();
  std::vector<std::byte> brick(k_brick_bytes);
  // The lambda gives -1 if begin fails and -2 if the brick is refused; otherwise it passes on
  // commit_tree's code.
  auto commit = [&](int32_t variable, i3s::Vxl_cached_tree_meta_desc m, const i3s::Vxl_format_desc& original) {
    auto writer = cache->variable_writer(variable, 0, 0, {2, "abc"});
    if (!writer->begin(m)) return -1;
    const Brick_record record{{0, 0, 0}, brick.data(), k_brick_bytes, &range};
    if (!writer->write_bricks(std::span(&record, 1))) return -2;
    Tree_node node;
    node.no_brick = 0;
    return writer->commit_tree({}, original, std::span(&node, 1), std::span(&range, 1), {});
  };
  i3s::Vxl_cached_tree_meta_desc unset = meta();
  unset.cacheFormat.type = V::not_set;
  EXPECT_EQ(commit(0, unset, float_format()), -2);  // no brick size for an unset type
  // An empty original format makes the document unreadable, so commit_tree refuses it with 1 and
  // variable 0 stays absent.
  EXPECT_EQ(commit(0, meta(), i3s::Vxl_format_desc{}), 1);
  EXPECT_EQ(cache->variable_reader(0, 0, 0, {2, "abc"}, true), nullptr);
  ASSERT_EQ(commit(1, meta(), float_format()), 0);
  ASSERT_EQ(commit(2, meta(), float_format()), 0);
  EXPECT_NE(cache->variable_reader(1, 0, 0, {2, "abc"}, true), nullptr);  // the failed commit left no trace

  // Another fingerprint: the whole file is emptied (when allowed), and the variable is absent.
  EXPECT_EQ(cache->variable_reader(1, 0, 0, {2, "other"}, false), nullptr);
  EXPECT_NE(cache->variable_reader(2, 0, 0, {2, "abc"}, false), nullptr);
  // With the last argument true a mismatch empties the file, so afterwards variable 2 is gone too.
  EXPECT_EQ(cache->variable_reader(1, 0, 0, {3, "abc"}, true), nullptr);
  EXPECT_EQ(cache->variable_reader(2, 0, 0, {2, "abc"}, false), nullptr);
  // Continuity 2 (unset) uses the continuous kinds instead of an undefined one.
  ASSERT_EQ(commit(5, meta(), float_format()), 0);
  EXPECT_NE(cache->variable_reader(5, 0, 2, {2, "abc"}, false), nullptr);
}

// The x axis's wrap at the date line reaches the source as the wrap_x option. For a wrapped
// 360-voxel axis with spacing 1, offset -180 gives 181 and offset 0.5 gives 1; an axis that is not
// wrapped gives 0.
TEST_F(Cache, the_source_sees_the_wrap_of_the_date_line) {
  struct Case {
    bool wrapped;
    double offset;
    const char* wrap;
  };
  for (const Case& c : {Case{true, -180.0, "181"}, Case{true, 0.5, "1"}, Case{false, -180.0, "0"}}) {
    SCOPED_TRACE(c.wrap);
    auto m = model(false, false);
    auto& x = m.layer.volumes[0].dimensions[0];
    x.size = 360;
    x.isWrappedDateLine = c.wrapped;
    x.regularSpacing = {1.0, c.offset};
    Source_creator creator{make_source()};
    auto factory = std::make_shared<cmn::Data_connection_factory>();
    creator.add_to(*factory);
    auto layer = open_voxel_store(location(), m, factory, nullptr, nullptr, nullptr);
    // Variable -1 opens the style's current variable.
    ASSERT_NE(layer->open_variable(-1, 0, 0, nullptr), nullptr);
    EXPECT_EQ(creator.last_options->at("wrap_x"), c.wrap);
  }
  EXPECT_FALSE(fs::exists(cache_file()));  // cache mode 0

  // An unknown current variable, or a layer without a volume, opens with no wrap and no volume.
  auto m = model(false, false);
  m.layer.style.currentVariableId = 7;
  Source_creator creator{make_source()};
  auto factory = std::make_shared<cmn::Data_connection_factory>();
  creator.add_to(*factory);
  // A current variable id with no such variable gives no store, while naming variable 0 directly
  // still opens one.
  EXPECT_EQ(open_voxel_store(location(), m, factory, nullptr, nullptr, nullptr)->open_variable(-1, 0, 0, nullptr), nullptr);
  EXPECT_NE(open_voxel_store(location(), m, factory, nullptr, nullptr, nullptr)->open_variable(0, 0, 0, nullptr), nullptr);
  EXPECT_EQ(creator.last_options->at("wrap_x"), "0");
  m.layer.volumes.clear();
  // With no volume at all, the tree metadata takes its size from the source.
  auto store = open_voxel_store(location(), m, factory, nullptr, nullptr, nullptr)->open_variable(0, 0, 0, nullptr);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->get_tree_meta()->value().volumeSize, (std::array<int32_t, 3>{64, 32, 32}));  // the source's
}

// A brick whose every byte names its variable, for telling torn records from whole ones.
void commit_variable(Layer_cache& cache, int32_t variable) {
  auto writer = cache.variable_writer(variable, 0, 0, {2, "abc"});
  i3s::Vxl_cached_tree_meta_desc m;
  // A single 6-voxel brick keeps each commit small, so hundreds of commits fit in one test.
  m.brickSize = {6, 6, 6};
  m.volumeSize = {6, 6, 6};
  m.cacheFormat = float_format();
  // Failures are not reported here; check_variable judges whatever the file holds afterwards.
  if (!writer || !writer->begin(m)) return;
  // std::byte keeps only the low 8 bits of the variable number, and check_variable converts the
  // same way, so large numbers still match.
  std::vector<std::byte> brick(6 * 6 * 6 * 4, std::byte(variable));
  Node_value_range range;
  range.min = range.max = float(variable);
  const Brick_record record{{variable, 0, 0}, brick.data(), int32_t(brick.size()), &range};
  writer->write_bricks(std::span(&record, 1));
  Tree_node node;
  node.no_brick = 0;
  node.brick_key = {variable, 0, 0};
  writer->commit_tree({}, float_format(), std::span(&node, 1), std::span(&range, 1), {});
}

// False when the variable is present but reads back other than written.
bool check_variable(Layer_cache& cache, int32_t variable, bool& present) {
  auto reader = cache.variable_reader(variable, 0, 0, {2, "abc"}, false);
  present = reader != nullptr;
  if (!reader) return true;
  Tree_node node;
  Node_value_range range;
  if (!reader->read_tree(std::span(&node, 1), std::span(&range, 1), {})) return false;
  // The tree must carry this variable's key and range, which catches a tree from one commit paired
  // with data from another.
  if (node.brick_key[0] != variable || range.min != float(variable)) return false;
  std::vector<std::byte> brick(6 * 6 * 6 * 4);
  if (!reader->read_bricks(node.location(), brick.data(), int32_t(brick.size()))) return false;
  // Every byte must carry the variable's mark; one byte from another variable counts as torn.
  return std::all_of(brick.begin(), brick.end(), [&](std::byte b) { return b == std::byte(variable); });
}

TEST_F(Cache, a_reading_process_never_sees_a_torn_variable_of_a_writing_one) {
  QUARN_SKIP_UNDER_TSAN("one thread in each process");
  ASSERT_TRUE(make_layer_cache()->open_write(location()));
  constexpr int k_count = 300;
  // The child commits 300 variables in order through its own cache while the parent keeps
  // reopening for reading and checking each one. A variable may be absent, but any variable
  // present must be whole.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto cache = make_layer_cache();
    // Exit code 2 marks a failed open. _exit ends the child without running exit handlers or the
    // test framework's teardown.
    if (!cache->open_write(location())) _exit(2);
    for (int v = 0; v < k_count; ++v) commit_variable(*cache, v);
    _exit(0);
  }
  int torn = 0;
  for (bool done = false; !done;) {
    // done is read before the pass, so one full pass always runs after the child has exited.
    done = waitpid(child, nullptr, WNOHANG) == child;
    auto cache = make_layer_cache();
    ASSERT_TRUE(cache->open_read(location()));
    for (int v = 0; v < k_count; ++v) {
      bool present = false;
      torn += !check_variable(*cache, v, present);
    }
  }
  EXPECT_EQ(torn, 0);
  auto cache = make_layer_cache();
  ASSERT_TRUE(cache->open_read(location()));
  // Once the child has finished, all 300 variables must be present and whole.
  for (int v = 0; v < k_count; ++v) {
    bool present = false;
    EXPECT_TRUE(check_variable(*cache, v, present));
    EXPECT_TRUE(present) << v;
  }
}

TEST_F(Cache, a_writer_killed_during_commits_leaves_whole_variables) {
  QUARN_SKIP_UNDER_TSAN("one thread in each process");
  ASSERT_TRUE(make_layer_cache()->open_write(location()));
  for (int delay_ms : {3, 11, 29}) {
    SCOPED_TRACE(delay_ms);
    // Each round starts at a different first variable, so its variables are new to the file.
    const int first = delay_ms * 1000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto cache = make_layer_cache();
      if (!cache->open_write(location())) _exit(2);
      // The loop commits until the child is killed.
      for (int v = first;; ++v) commit_variable(*cache, v);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    ::kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    auto cache = make_layer_cache();
    ASSERT_TRUE(cache->open_write(location()));  // recovers an interrupted commit
    for (int v = first; v < first + 400; ++v) {
      bool present = false;
      EXPECT_TRUE(check_variable(*cache, v, present)) << v;
      if (!present) break;  // variables are committed in order: the rest never began
    }
    commit_variable(*cache, first + 99999);  // the file takes further commits
    bool present = false;
    // The new variable must be both present and whole.
    EXPECT_TRUE(check_variable(*cache, first + 99999, present) && present);
  }
}

}  // namespace
}  // namespace quarn::vxl
