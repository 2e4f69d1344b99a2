/*
 * Checks the naming rules that turn entry paths of a layer into store object keys and content
 * headers, and back again. A key drops the name's extensions, and a layer document becomes 0 under
 * its folder. Type and encoding flags of 1 are deduced from the name, and name_entry_objects joins
 * all this with a prefix into one or two keys plus three header values. On reading, a path maps to
 * the same key and the stored headers set the flags. split_cloud_path takes the container and key
 * out of a location URL.
 */
#include "storage/cloud/cloud_naming.h"

#include <gtest/gtest.h>

#include "storage/cloud/blob_store.h"
#include "storage/entry_name.h"

namespace quarn::utl {
namespace {

// The key drops everything from the first dot of the last component: a.b/c.d.e gives a.b/c, and
// dots in folders stay. A leading dot and names under resources/ are kept whole. A layer document
// becomes 0 at the root and layers/0/0 under layers/0, but just its folder under sublayers/5.
TEST(Cloud_naming, store_keys_of_entry_paths) {
  const std::pair<const char*, const char*> cases[] = {
      {"3dSceneLayer.json.gz", "0"},
      {"sublayers/5/3dSceneLayer.json.gz", "sublayers/5"},
      {"layers/0/3dSceneLayer.json", "layers/0/0"},
      {"nodes/12/3dNodeIndexDocument.json.gz", "nodes/12"},
      {"nodes/12/shared/sharedResource.json.gz", "nodes/12/shared"},
      {"nodes/12/geometries/0.bin.gz", "nodes/12/geometries/0"},
      {"nodepages/3.json.gz", "nodepages/3"},
      {"metadata.json", "metadata"},
      {"nodes/12/geometries/0", "nodes/12/geometries/0"},
      {"statistics/f_1/0.json", "statistics/f_1/0"},
      {"nodes/1/.hidden", "nodes/1/.hidden"},
      {"a.b/c.d.e", "a.b/c"},
      {"resources/textures/t.jpg", "resources/textures/t.jpg"},
  };
  for (const auto& [path, key] : cases) {
    std::string text = path;
    map_entry_to_store_key(text);
    EXPECT_EQ(text, key) << path;
  }
}

// Flags of 1 are replaced from the name. Without .gz, a given encoding such as 4 stays. A name
// with no extension clears both flags, even a given type of 8.
TEST(Cloud_naming, flags_deduced_from_names) {
  struct Case { const char* path; uint32_t type_in, encoding_in, type, encoding; };
  const Case cases[] = {
      {"nodes/3/features/0.json.gz", 1, 1, k_type_json, k_encoding_gz},
      {"nodes/3/geometries/1.bin.gz", 1, 1, k_type_bin, k_encoding_gz},
      {"nodes/3/textures/0.jpg", 1, 4, k_type_jpg, 4},  // no ".gz": the encoding stays
      {"nodes/3/textures/0", 8, 1, k_type_none, k_encoding_none},
  };
  for (const Case& c : cases) {
    uint32_t type = c.type_in, encoding = c.encoding_in;
    deduce_type_and_encoding(c.path, type, encoding);
    EXPECT_EQ(type, c.type) << c.path;
    EXPECT_EQ(encoding, c.encoding) << c.path;
  }
  // Both DDS types share one content type. A Basis texture and encoding 3 have no header text and
  // give empty strings.
  EXPECT_EQ(content_type_of(k_type_dds), "image/vnd-ms.dds");
  EXPECT_EQ(content_type_of(k_type_bin_dds), "image/vnd-ms.dds");
  EXPECT_EQ(content_type_of(k_type_basis), "");
  EXPECT_EQ(content_type_of(k_type_ktx2), "image/ktx2");
  EXPECT_EQ(content_encoding_of(k_encoding_pccint), "pccint");
  EXPECT_EQ(content_encoding_of(3), "");
}

// One upload case: the entry path and flags going in, and the expected keys and three header
// values coming out.
struct Upload_case {
  const char* why;
  const char* path;
  uint32_t type, encoding;
  const char* prefix;
  std::vector<std::string> keys;
  const char* content_type;
  const char* content_encoding;
  const char* disposition;
};

// Every case must succeed. A sublayer's layer document is stored under two keys, its folder and
// folder/0, while the root one is stored once as prefix/0. An empty prefix still yields a leading
// slash, a leading backslash is dropped, and a quote in the file name is escaped in the
// disposition.
TEST(Cloud_naming, objects_and_headers_of_an_upload) {
  const Upload_case cases[] = {
      {"layer document at the root, once", "3dSceneLayer.json.gz", 2, 2, "out", {"out/0"}, "application/json", "gzip",
       "attachment; filename=\"3dSceneLayer.json.gz\""},
      {"a sublayer's layer document, twice", "sublayers/5/3dSceneLayer.json.gz", 2, 2, "out",
       {"out/sublayers/5", "out/sublayers/5/0"}, "application/json", "gzip",
       "attachment; filename=\"3dSceneLayer.json.gz\""},
      {"flags 1 and 1 are deduced", "nodes/3/features/0.json.gz", 1, 1, "p/q", {"p/q/nodes/3/features/0"},
       "application/json", "gzip", "attachment; filename=\"0.json.gz\""},
      {"given flags are kept", "nodes/3/textures/0.jpg", 8, 1, "p", {"p/nodes/3/textures/0"}, "image/jpeg", "",
       "attachment; filename=\"0.jpg\""},
      {"a Basis texture has no type", "nodes/3/textures/0_0_1", 256, 1, "p", {"p/nodes/3/textures/0_0_1"}, "", "",
       "attachment; filename=\"0_0_1\""},
      {"an empty prefix still gives the separator", "nodes/1/geometries/0.bin", 4, 1, "", {"/nodes/1/geometries/0"},
       "application/octet-stream", "", "attachment; filename=\"0.bin\""},
      {"a leading separator is dropped, backslashes read as slashes", "\\3dSceneLayer.json", 2, 1, "o", {"o/0"},
       "application/json", "", "attachment; filename=\"3dSceneLayer.json\""},
      {"a quote in the name is escaped", "nodes/1/a\"b.json", 2, 1, "o", {"o/nodes/1/a\"b"}, "application/json", "",
       "attachment; filename=\"a\\\"b.json\""},
  };
  for (const Upload_case& c : cases) {
    SCOPED_TRACE(c.why);
    Entry_objects objects;
    ASSERT_TRUE(name_entry_objects(c.path, c.type, c.encoding, c.prefix, objects));
    EXPECT_EQ(objects.keys, c.keys);
    EXPECT_EQ(objects.properties.content_type, c.content_type);
    EXPECT_EQ(objects.properties.content_encoding, c.content_encoding);
    EXPECT_EQ(objects.properties.content_disposition, c.disposition);
  }
  Entry_objects objects;
  // Paths holding CR LF, or an embedded NUL kept by passing the length 11, are refused.
  EXPECT_FALSE(name_entry_objects("nodes/1/a\r\nX-Evil: 1.json", 2, 1, "o", objects));
  EXPECT_FALSE(name_entry_objects(std::string("nodes/1/a\0b", 11), 2, 1, "o", objects));
}

TEST(Cloud_naming, reading_rule) {
  // The prefix and path are joined with one slash, and the path's leading slash is not doubled. A
  // layer document maps to 0 just as on upload.
  EXPECT_EQ(object_key_for_read("data/layer", "/nodepages/0"), "data/layer/nodepages/0");
  EXPECT_EQ(object_key_for_read("data/layer", "3dSceneLayer.json.gz"), "data/layer/0");
  uint32_t type = 2, encoding = 1;
  Blob_properties gzip;
  gzip.content_type = "application/json";
  gzip.content_encoding = "gzip";
  // Stored headers override the flags. A gzip encoding sets k_encoding_gz, and the type is cleared
  // to none even with a JSON content type. An unrecognised encoding such as pccxyz gives
  // k_encoding_none.
  apply_read_headers(gzip, type, encoding);
  EXPECT_EQ(type, k_type_none);
  EXPECT_EQ(encoding, k_encoding_gz);
  type = 2, encoding = 1;
  Blob_properties pcc;
  pcc.content_encoding = "pccxyz";
  apply_read_headers(pcc, type, encoding);
  EXPECT_EQ(encoding, k_encoding_none);
}

// Container names are lowercased and a query is cut off. Credentials before an @ are removed even
// when they contain slashes, yet an @ after the container stays in the key. With no path, or only
// a trailing slash, the key is empty.
TEST(Cloud_naming, split_cloud_path) {
  struct Case { const char* location; const char* container; const char* key; };
  const Case cases[] = {
      {"s3://Box/data/layer", "box", "data/layer"},
      {"az://box", "box", ""},
      {"gs://box/a/b?sig=1", "box", "a/b"},
      {"s3://KEY:SECRET@box/out", "box", "out"},
      {"s3://KEY:SE/CR/ET@box/out", "box", "out"},
      {"s3://box/a@b", "box", "a@b"},
      {"oss://box/", "box", ""},
  };
  for (const Case& c : cases) {
    const Blob_address a = split_cloud_path(c.location);
    EXPECT_EQ(a.container, c.container) << c.location;
    EXPECT_EQ(a.key, c.key) << c.location;
  }
}

}  // namespace
}  // namespace quarn::utl
