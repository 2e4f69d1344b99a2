/*
 * Fetches a resource's bytes through a data connection, inflating a gzip answer within a size cap,
 * and turns fetch outcomes into message text. read_resource fills a Fetch_detail that
 * fetch_failure_text and report_trailing_bytes read afterwards: the stored entry name, why a gzip
 * body was refused, and how many trailing bytes were ignored.
 */
#include "reader/resource_fetch.h"

#include "resources/context.h"
#include "storage/entry_name.h"
#include "utl/archive_in_json.h"
#include "utl/gzip.h"
#include "utl/message_ids.h"
#include "utl/text.h"

namespace quarn::i3s {

namespace {

// Gives the reason shown in place of the HTTP status name; any status other than not_gzip and
// too_large reads as damaged data.
std::string gunzip_problem(utl::Gunzip_status status, uint64_t max_size) {
  switch (status) {
    case utl::Gunzip_status::not_gzip: return "it is stored as gzip data but is not gzip data";
    case utl::Gunzip_status::too_large: return "it inflates to more than " + std::to_string(max_size) + " bytes";
    default: return "its gzip data are damaged or cut short";
  }
}

}  // namespace

int32_t read_resource(utl::Data_connection& connection, std::string_view path, uint32_t types, uint32_t encodings,
                      std::string& body, uint64_t max_size, Fetch_detail* detail) {
  utl::Connection_request request;
  request.path = std::string(path);
  request.accepted_types = types;
  request.accepted_encodings = encodings;
  connection.get(request);
  Fetch_detail found;
  // A service names its resources by path alone; a package or a folder by path and suffixes.
  found.entry = connection.kind() == 0 || request.status != utl::k_http_ok
                    ? request.path
                    : utl::make_entry_name(request.path, request.content_type, request.encoding);
  // Only a 200 answer marked gzip is inflated. On success the encoding is reset to none so the
  // body reads as plain; on failure the status becomes 555 and the still-compressed body is what
  // gets handed over.
  if (request.status == utl::k_http_ok && request.encoding == utl::k_encoding_gz) {
    std::string inflated;
    const utl::Gunzip_result inflate = utl::gunzip(request.body, max_size, inflated);
    if (inflate.status == utl::Gunzip_status::ok) {
      request.body = std::move(inflated);
      request.encoding = utl::k_encoding_none;
      found.trailing = inflate.trailing;
    } else {
      request.status = k_status_bad_gzip;
      found.problem = gunzip_problem(inflate.status, max_size);
    }
  }
  body = std::move(request.body);
  if (detail) *detail = std::move(found);
  return request.status;
}

std::string fetch_failure_text(int32_t status, const Fetch_detail& detail) {
  // A 555 whose problem is empty falls back to the status name like any other status.
  return status == k_status_bad_gzip && !detail.problem.empty() ? detail.problem : utl::http_status_name(status);
}

bool report_trailing_bytes(utl::Tracker_arg trk, const Fetch_detail& detail) {
  if (detail.trailing == 0) return false;
  return utl::log_message1(trk, utl::k_level_warning, msg::IDS_SLL_DEBUG_MSG,
                           utl::printable(detail.entry) + ": " + std::to_string(detail.trailing) +
                               " bytes after the end of its gzip data were ignored");
}

bool check_json_parsed(const utl::Json_reader& reader, utl::Tracker_arg trk, std::string_view path) {
  // The report is posted only when the parse failed, and the answer is then whatever
  // report_json_parse_error returns.
  return !reader.archive.has_failed() || utl::report_json_parse_error(trk, path, reader.archive.get_error_text());
}

std::string build_layer_document_path(const std::string& root_path, int32_t source) {
  return source == k_source_http ? root_path : root_path + "/3dSceneLayer";
}

utl::Basic_tracker* context_tracker(const Context* context) { return context ? context->tracker.get() : nullptr; }

}  // namespace quarn::i3s
