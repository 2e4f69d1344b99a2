#pragma once
// The low-level support every reader shares: fetching a resource's bytes through a data
// connection (inflating a gzip answer), reporting a document that does not parse, and the
// context's tracker. Nothing here knows a layer profile.
#include <cstdint>
#include <string>
#include <string_view>

#include "storage/data_connection.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"

namespace quarn::utl {
struct Json_reader;
}  // namespace quarn::utl

namespace quarn::i3s {

struct Context;

// Where a reader's resources come from: an HTTP scene service asks for paths as they are, every
// other source (package, folder, cloud store) for document paths with their file names.
inline constexpr int32_t k_source_http = 0;
inline constexpr int32_t k_source_files = 1;

// Status of a gzip body that does not inflate.
inline constexpr int32_t k_status_bad_gzip = 555;

// What a fetch found out beyond its status, for the messages of its caller.
struct Fetch_detail {
  std::string entry;      // the resource as its source names it: a package entry with its suffixes
  std::string problem;    // why a gzip body was refused (status 555); empty otherwise
  uint64_t trailing = 0;  // bytes after the end of the gzip data, which were ignored
};

// One request through `connection`; a gzip answer is inflated to at most `max_size` bytes
// (status 555 when it does not inflate within them, or is no gzip at all). The body is handed
// over whatever the status; `detail`, when given, says what the fetch found.
int32_t read_resource(utl::Data_connection& connection, std::string_view path, uint32_t types, uint32_t encodings,
                      std::string& body, uint64_t max_size = utl::k_json_max_size, Fetch_detail* detail = nullptr);

// The status of a fetch as a message argument: the status name, or the problem of a gzip body.
std::string fetch_failure_text(int32_t status, const Fetch_detail& detail);

// Posts the Warning about ignored bytes after a gzip body, when there were any; false.
bool report_trailing_bytes(utl::Tracker_arg trk, const Fetch_detail& detail);

// False after 7009 at Error (`path`, the parser's text) when `reader` holds a parse failure.
bool check_json_parsed(const utl::Json_reader& reader, utl::Tracker_arg trk, std::string_view path);

// The root path followed by "/3dSceneLayer" for file sources, alone for a service.
std::string build_layer_document_path(const std::string& root_path, int32_t source);

// The context's tracker; null without a context or a tracker.
utl::Basic_tracker* context_tracker(const Context* context);

}  // namespace quarn::i3s
