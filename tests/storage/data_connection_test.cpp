/*
 * Tests the data connections built from a location, namely a package file, an extracted folder and
 * an HTTP service. Each is asked for paths with bit masks of accepted content types and encodings,
 * and the answer's status, encoding, content type and body are checked. ask fills a request and
 * passes it to get, which writes the answer into that same request. expect_answers runs a table of
 * such requests against one connection. The factory test also covers custom creators and the
 * lifetime of the shared object a built connection holds, and other tests use read_document_by_uri
 * on folders and over HTTP.
 */
#include "storage/data_connection_factory.h"

#include <gtest/gtest.h>

#include <string>

#include "storage/entry_name.h"
#include "storage/local_http_server.h"
#include "storage/package_fixture.h"
#include "utl/file.h"
#include "utl/gzip.h"
#include "utl/md5.h"

namespace quarn::cmn {
namespace {

namespace fs = std::filesystem;
using utl::Connection_request;
using utl::Data_connection;

// The connection answers the request in place; the filled request comes back by value, so each
// call starts from an empty answer.
Connection_request ask(Data_connection& cnx, const std::string& path, uint32_t types, uint32_t encodings) {
  Connection_request r;
  r.path = path;
  r.accepted_types = types;
  r.accepted_encodings = encodings;
  cnx.get(r);
  return r;
}

// Tests compare this digest with uid(), which is the MD5 of the location text or of the base
// derived from it.
utl::Md5_digest md5_of(const std::string& text) {
  utl::Md5_digest d;
  utl::md5_digest(text.data(), text.size(), d);
  return d;
}

// A failed compression only marks the test failed; the empty result then makes the body
// comparisons fail as well.
std::string gzipped(const std::string& text) {
  std::string out;
  EXPECT_TRUE(utl::gzip_compress(nullptr, text, out));
  return out;
}

// One table row. Encoding comes before type, so a row reads path, accepted types, accepted
// encodings, status, encoding, type, body.
struct Answer_case {
  std::string path;
  uint32_t types, encodings;
  int32_t status;
  uint32_t encoding, type;
  std::string body;
};

// Encoding, type and body are compared only for status 200; error rows give zeros and an empty
// body that are never checked.
void expect_answers(Data_connection& cnx, const std::vector<Answer_case>& cases) {
  for (const Answer_case& c : cases) {
    SCOPED_TRACE(c.path);
    const Connection_request r = ask(cnx, c.path, c.types, c.encodings);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.path, c.path);  // the caller's path comes back unchanged
    if (c.status == 200) {
      EXPECT_EQ(r.encoding, c.encoding);
      EXPECT_EQ(r.content_type, c.type);
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST(Package_connection, answers_layer_paths_from_the_root) {
  test::Scratch_folder dir;
  const std::string layer = gzipped(R"({"id":0})");
  const fs::path package = dir / "layer.slpk";
  ASSERT_TRUE(test::write_package(package, {{"3dSceneLayer", layer, 2, 2},
                                            {"nodes/1/geometries/0", "geom", 4, 1},
                                            {"nodes/1/textures/0", "png?", 4, 1},
                                            {"victim", "UNIQUE-PAYLOAD", 1, 1}}));
  std::string bytes = utl::read_file(package);
  // The first occurrence is in the victim's data, because its name differs from the payload, so
  // only its CRC stops matching.
  bytes[bytes.find("UNIQUE-PAYLOAD")] = 'X';
  ASSERT_TRUE(utl::write_file(package, bytes.data(), bytes.size()));

  const std::string location = "file://" + package.string();
  Data_connection_factory factory;
  const auto cnx = factory.create(utl::parse_location(location), {});
  ASSERT_NE(cnx, nullptr);
  EXPECT_EQ(cnx->kind(), 1);
  EXPECT_EQ(cnx->uid(), md5_of(location));
  // The layer is stored with encoding 2. Mask 3 (1|2) accepts it and the answer is 200, while mask
  // 1 excludes it and the same path answers 404. Both "layers/0/…" and a leading '/' resolve from
  // the package root, but an extra leading folder does not.
  expect_answers(*cnx, {
                           {"layers/0/3dSceneLayer", 2, 3, 200, 2, 2, layer},
                           {"/3dSceneLayer", 2, 3, 200, 2, 2, layer},
                           {"sub/layers/0/nodes/1/geometries/0", 4, 1, 404, 0, 0, ""},
                           {"layers/0/nodes/1/geometries/0", 4, 3, 200, 1, 4, "geom"},
                           {"nodes/1/textures/0", 16, 1, 200, 1, 16, "png?"},  // .bin stands in for .png
                           {"layers/0/3dSceneLayer", 2, 1, 404, 0, 0, ""},
                           {"missing", 2, 3, 404, 0, 0, ""},
                           {"victim", 1, 1, utl::k_slpk_crc_mismatch, 0, 0, ""},
                       });

  // The script writes an entry named "packed" that is compressed. The package still opens, but
  // that entry answers the not-stored status instead of its bytes.
  ASSERT_TRUE(test::run_quietly("python3 " + test::quoted(fs::path(QUARN_STORAGE_TEST_DIR) / "make_test_zip.py") +
                                " " + test::quoted(dir / "deflated.slpk") + " packed=deflate"));
  const auto deflated = open_data_connection("file://" + (dir / "deflated.slpk").string());
  ASSERT_NE(deflated, nullptr);
  EXPECT_EQ(ask(*deflated, "packed", 1, 1).status, utl::k_slpk_not_stored);
  EXPECT_EQ(open_data_connection("file://" + (dir / "absent.slpk").string()), nullptr);
}

TEST(Folder_connection, answers_from_files_under_its_root_only) {
  test::Scratch_folder dir;
  const fs::path root = dir / "layer.eslpk";
  const std::string layer = gzipped(R"({"id":0})");
  fs::create_directories(root / "nodes/1/geometries");
  fs::create_directories(dir / "outside");
  ASSERT_TRUE(utl::write_file(root / "3dSceneLayer.json.gz", layer.data(), layer.size()));
  ASSERT_TRUE(utl::write_file(root / "nodes/1/geometries/0.bin", "geom", 4));
  ASSERT_TRUE(utl::write_file(root / "empty.json", "", 0));
  ASSERT_TRUE(utl::write_file(dir / "outside/secret.json", "secret", 6));
  // This link inside the root points outside it. The "link/secret" row below must answer 404, so
  // files are only served if they really lie under the root.
  fs::create_directory_symlink(dir / "outside", root / "link");

  const std::string location = "file://" + root.string();
  const auto cnx = open_data_connection(location);
  ASSERT_NE(cnx, nullptr);
  EXPECT_EQ(cnx->kind(), 2);
  EXPECT_EQ(cnx->uid(), md5_of(location));
  // The layer exists only as 3dSceneLayer.json.gz, so accepting encoding 1 alone gives 404. With
  // types 4|8 the file 0.bin is found and answered as type 4. A zero-length file answers 500, and
  // paths that climb out or start with "//" answer 400 rather than 404.
  expect_answers(*cnx, {
                           {"layers/0/3dSceneLayer", 2, 3, 200, 2, 2, layer},
                           {"/3dSceneLayer", 2, 3, 200, 2, 2, layer},
                           {"3dSceneLayer", 2, 1, 404, 0, 0, ""},
                           {"nodes/1/geometries/0", 4 | 8, 1, 200, 1, 4, "geom"},
                           {"nodes/1/geometries/0.bin", 1, 1, 200, 1, 4, "geom"},  // type from the suffix
                           {"empty", 2, 1, 500, 0, 0, ""},
                           {"missing", 2, 3, 404, 0, 0, ""},
                           {"nodes/1", 1, 1, 404, 0, 0, ""},  // a folder is no answer
                           {"link/secret", 2, 1, 404, 0, 0, ""},
                           {"../outside/secret", 2, 1, 400, 0, 0, ""},
                           {"nodes/../../outside/secret", 2, 1, 400, 0, 0, ""},
                           {"//etc/hostname", 1, 1, 400, 0, 0, ""},
                       });
}

TEST(Connection_factory, rules_creators_and_shared_object) {
  test::Scratch_folder dir;
  // A file location yields a folder connection whose uid is that of the folder holding the file,
  // not of the file itself.
  const auto voxel = open_data_connection("file://" + (dir / "cube.nc").string());
  ASSERT_NE(voxel, nullptr);
  EXPECT_EQ(voxel->kind(), 2);
  EXPECT_EQ(voxel->uid(), md5_of("file://" + dir.path().string()));  // the folder holding the file
  EXPECT_EQ(open_data_connection("s3://bucket/layer.slpk"), nullptr);
  EXPECT_EQ(open_data_connection("az://container/layer.spk"), nullptr);
  // An http location gives a connection of kind 0.
  const auto http = open_data_connection("http://127.0.0.1:9/Vistahub/layers/0");
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->kind(), 0);

  Data_connection_factory factory;
  auto shared = std::make_shared<int>(7);
  std::weak_ptr<int> watch = shared;
  // watch follows the shared object's lifetime; from here on it is kept alive only by the
  // references the factory and its connections hold.
  factory.set_shared(std::move(shared));
  std::shared_ptr<Data_connection> made = open_data_connection("file://" + dir.path().string());
  // The first creator always declines and the second accepts only "custom:" with option k. The
  // create below returns made itself, so a declining creator does not stop the search.
  factory.add_creator([](const utl::Location&, const Connection_options&) { return nullptr; });
  factory.add_creator([&](const utl::Location& location, const Connection_options& options) {
    return location.text == "custom:" && options.count("k") ? made : nullptr;
  });
  EXPECT_EQ(factory.create(utl::parse_location("custom:"), {{"k", "v"}}), made);  // unchanged, not wrapped
  // No custom creator matches a file location, so the built-in rules make a new connection,
  // distinct from made.
  auto built = factory.create(utl::parse_location("file://" + dir.path().string()), {});
  ASSERT_NE(built, nullptr);
  EXPECT_NE(built, made);
  // Replacing the factory drops its own reference to the shared object. Only built still holds it,
  // and resetting built releases the last one.
  factory = Data_connection_factory();
  EXPECT_FALSE(watch.expired());  // the built connection keeps the shared object
  built.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(Document_by_uri, reads_a_document_as_stored) {
  test::Scratch_folder dir;
  const fs::path root = dir / "b.eslpk";
  fs::create_directories(root);
  const std::string top = R"({"folderPattern":"basic","nodeCount":42})";
  ASSERT_TRUE(utl::write_file(root / "metadata.json", top.data(), top.size()));
  std::string text;
  // "metadata" is found as metadata.json in the folder, and its text comes back exactly as
  // written.
  EXPECT_TRUE(read_document_by_uri(text, utl::parse_location("file://" + root.string()), "metadata"));
  EXPECT_EQ(text, top);
  EXPECT_FALSE(read_document_by_uri(text, utl::parse_location("file://" + root.string()), "missing"));
}

class Http_connection_test : public ::testing::Test {
 protected:
  // An assertion in SetUp ends the test before its body when the local server did not start.
  void SetUp() override { ASSERT_TRUE(server_.running()); }
  test::Local_http_server server_;
};

TEST_F(Http_connection_test, base_is_cut_after_vistahub_and_statuses_pass_through) {
  const std::string base = server_.url("/a/b/Vistahub");
  const auto cnx = open_data_connection(server_.url("/a/b/Vistahub/layers/0?f=json&token=secret"));
  ASSERT_NE(cnx, nullptr);
  // The uid ignores the query with its token and the path after Vistahub, and is the MD5 of the
  // base ending at Vistahub.
  EXPECT_EQ(cnx->uid(), md5_of(base));

  // The local server echoes the requested path as "target", so the body shows how the base and the
  // path were joined.
  Connection_request r = ask(*cnx, "layers/0", 2, 3);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("target": "/a/b/Vistahub/layers/0")"), std::string::npos) << r.body;
  EXPECT_EQ(r.content_type, 2u);
  EXPECT_EQ(r.encoding, 1u);

  r = ask(*cnx, "/layers/0/nodes/1", 2, 3);
  EXPECT_NE(r.body.find(R"("target": "/a/b/Vistahub/layers/0/nodes/1")"), std::string::npos) << r.body;

  Connection_request other;
  // A request that sets its own url is answered against that base instead of the connection's.
  other.url = server_.url("/echo/other/");
  other.path = "/x";
  cnx->get(other);
  EXPECT_NE(other.body.find(R"("target": "/echo/other/x")"), std::string::npos) << other.body;

  const auto missing = open_data_connection(server_.url("/missing/Vistahub"));
  // A 404 and its body pass through from the server unchanged.
  r = ask(*missing, "layers/0", 2, 3);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "no such thing");
  std::string text;
  // An error page is no document.
  EXPECT_FALSE(read_document_by_uri(text, utl::parse_location(server_.url("/missing")), "metadata"));
}

TEST_F(Http_connection_test, gzip_stays_compressed_and_unsent_requests_answer_400) {
  const auto cnx = open_data_connection(server_.url("/svc"));
  Connection_request r = ask(*cnx, "/x", 2, 3);  // no Vistahub: the whole path, no doubled '/'
  EXPECT_NE(r.body.find(R"("target": "/svc/x")"), std::string::npos) << r.body;

  const auto gz = open_data_connection(server_.url("/gzip"));
  // The gzip endpoint's body arrives still compressed, with encoding 2, so the caller has to
  // decompress it.
  r = ask(*gz, "", 4, 3);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.encoding, 2u);
  EXPECT_EQ(r.content_type, 4u);
  std::string plain;
  ASSERT_TRUE(utl::gzip_decompress(r.body, plain));
  EXPECT_EQ(plain, R"({"id": 7})");

  const auto redirect = open_data_connection(server_.url("/redirect-file"));
  EXPECT_EQ(ask(*redirect, "", 2, 3).status, 400);
}

}  // namespace
}  // namespace quarn::cmn
