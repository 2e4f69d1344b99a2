#include "reader/resource_fetch.h"

#include "resources/context.h"
#include "storage/entry_name.h"
#include "utl/archive_in_json.h"
#include "utl/gzip.h"

namespace quarn::i3s {

int32_t read_resource(utl::Data_connection& connection, std::string_view path, uint32_t types, uint32_t encodings,
                      std::string& body, uint64_t max_size) {
  utl::Connection_request request;
  request.path = std::string(path);
  request.accepted_types = types;
  request.accepted_encodings = encodings;
  connection.get(request);
  if (request.status == utl::k_http_ok && request.encoding == utl::k_encoding_gz) {
    std::string inflated;
    if (utl::gzip_decompress(request.body, inflated, max_size)) {
      request.body = std::move(inflated);
      request.encoding = utl::k_encoding_none;
    } else {
      request.status = k_status_bad_gzip;
    }
  }
  body = std::move(request.body);
  return request.status;
}

bool check_json_parsed(const utl::Json_reader& reader, utl::Tracker_arg trk, std::string_view path) {
  return !reader.archive.has_failed() || utl::report_json_parse_error(trk, path, reader.archive.get_error_text());
}

std::string build_layer_document_path(const std::string& root_path, int32_t source) {
  return source == k_source_http ? root_path : root_path + "/3dSceneLayer";
}

utl::Basic_tracker* context_tracker(const Context* context) { return context ? context->tracker.get() : nullptr; }

}  // namespace quarn::i3s
