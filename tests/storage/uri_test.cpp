/*
 * Checks how locations are split into scheme, host, port, path and query, turned into local file
 * paths and file extensions, named by status code, and shown with secrets masked. Each
 * table-driven test wraps its cases in SCOPED_TRACE, so a failing expectation names its input.
 */
#include "storage/uri.h"

#include <gtest/gtest.h>

#include "storage/data_connection.h"

namespace quarn::utl {
namespace {

struct Uri_parts {
  const char *scheme, *host, *port, *path, *query;
};
struct Uri_case {
  const char* text;
  Uri_parts want;
};
const Uri_case k_uri_cases[] = {
    {"file:///C:/data/a.slpk", {"file", "", "", "C:/data/a.slpk", ""}},
    {"file://C:/data/a.slpk", {"file", "", "", "C:/data/a.slpk", ""}},
    {"file://server/share/a.slpk", {"file", "server", "", "/share/a.slpk", ""}},
    {"HTTPS://Host:8443/data/x?f=json", {"https", "host", "8443", "/data/x", "f=json"}},
    {"Data/Rel.SLPK", {"data/rel.slpk", "", "", "", ""}},
    {"http://host:/a", {"http", "host:", "", "/a", ""}},
    {"s3://Bucket", {"s3", "bucket", "", "", ""}},
    {"http://h/a?b?c", {"http", "h", "", "/a", "b?c"}},
    {"file://", {"file", "", "", "", ""}},
};

TEST(Uri, parse) {
  for (const Uri_case& c : k_uri_cases) {
    SCOPED_TRACE(c.text);
    const Uri got = Uri::parse(c.text);
    EXPECT_EQ(got.scheme, c.want.scheme);
    EXPECT_EQ(got.host, c.want.host);
    EXPECT_EQ(got.port, c.want.port);
    EXPECT_EQ(got.path, c.want.path);
    EXPECT_EQ(got.query, c.want.query);
  }
}

TEST(Uri, file_paths) {
  // A host in a file URI comes back as a "//host" share path, and a drive path loses its leading
  // slash. Any scheme other than file gives an empty result.
  EXPECT_EQ(Uri("file://server/share/a.slpk").to_file_path(), "//server/share/a.slpk");
  EXPECT_EQ(Uri("file:///C:/d/a.slpk").to_file_path(), "C:/d/a.slpk");
  EXPECT_EQ(Uri("file:///tmp/a.slpk").to_file_path(), "/tmp/a.slpk");
  EXPECT_TRUE(Uri("http://host/a.slpk").to_file_path().empty());
  // Backslashes turn into forward slashes. A plain path with no "file:" scheme gives an empty
  // result, not the path itself.
  EXPECT_EQ(file_uri_to_path("file:///C:\\d\\a.slpk"), "C:/d/a.slpk");
  EXPECT_TRUE(file_uri_to_path("/tmp/a.slpk").empty());
}

TEST(Uri, file_extension) {
  // The cases expect the last dot after the last '/' or '\' to count, including a leading dot. A
  // bare name with no separator, a trailing separator, or a dot before the final separator gives
  // "".
  const std::pair<const char*, const char*> cases[] = {
      {"C:/data/a.b.slpk", ".slpk"}, {"data/.hidden", ".hidden"}, {"a.slpk", ""},
      {"data/", ""},                 {"d.x\\name", ""},           {"d\\n.eslpk", ".eslpk"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(get_file_extension(text), want);
  }
}

TEST(Data_connection, status_names) {
  // Some codes get fixed names, including 550–553 for package failures. Every other code, negative
  // ones too, is written as "HTTP_STATUS=<code>".
  const std::pair<int32_t, const char*> cases[] = {
      {500, "INTERNAL_SERVER_ERROR"}, {400, "HTTP_BAD_REQUEST"},           {404, "NOT_FOUND"},
      {503, "SERVICE_UNAVAILABLE"},   {550, "SLPK_IO_FAILURE"},            {551, "SLPK_FILE_CRC_MISMATCH"},
      {552, "SLPK_FILE_METHOD_NOT_STORE"}, {553, "SLPK_LOST_STORAGE_CONNECTION"},
      {302, "HTTP_STATUS=302"},       {200, "HTTP_STATUS=200"},            {-1, "HTTP_STATUS=-1"},
  };
  for (const auto& [code, name] : cases) EXPECT_EQ(http_status_name(code), name);
}

TEST(Display_location, hides_user_info_and_query_values) {
  struct Case { const char* text; const char* shown; };
  // Only user info before '@' in the authority is dropped. Each query value, or a bare key,
  // becomes "***". An '@' in the path is kept. File URIs and plain paths are returned unchanged,
  // even with a '?'.
  const Case cases[] = {
      {"https://user:pw@host:8080/a/b?token=abc&x=1&flag", "https://host:8080/a/b?token=***&x=***&***"},
      {"az://container/a.slpk?sv=2020&sig=SECRET", "az://container/a.slpk?sv=***&sig=***"},
      {"s3://key@bucket", "s3://bucket"},
      {"s3://AKID:se/cr/et@bucket/out?sig=x", "s3://bucket/out?sig=***"},
      {"s3://bucket/a@b", "s3://bucket/a@b"},
      {"https://host/a/b?mail=a@b", "https://host/a/b?mail=***"},
      {"s3://bucket/a.slpk", "s3://bucket/a.slpk"},
      {"file:///data/a?b.slpk", "file:///data/a?b.slpk"},
      {"/data/a?b.slpk", "/data/a?b.slpk"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_location(c.text), c.shown) << c.text;
}

}  // namespace
}  // namespace quarn::utl
