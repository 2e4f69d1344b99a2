/*
 * Turns a location into a data connection, fetches the layer document under one of two names and
 * hands it to the layer factory, keeping connection, context and layer as the state later loads
 * share. open_layer_document and attach both reset that state first and drop the connection when
 * no layer results. fetch then serves load_resource, and each load outcome goes to
 * on_resource_loaded.
 */
#include "reader/resource_loader_helper.h"

#include <algorithm>

#include "reader/layer_factory.h"
#include "reader/resource_fetch.h"
#include "storage/data_connection_factory.h"
#include "storage/uri.h"
#include "utl/message_ids.h"
#include "utl/text.h"

namespace quarn::i3s {
namespace {

const std::string k_http_root = "layers/0";

Resource_uid layer_id_of(const utl::Data_connection& connection) {
  // The connection's id followed by a 32-bit zero.
  uint8_t bytes[20] = {};
  const utl::Md5_digest& uid = connection.uid();
  std::copy(uid.begin(), uid.end(), bytes);
  Resource_uid id{};
  // Equal connection ids give equal layer ids; bytes 16 to 19 stay zero from the initialiser.
  utl::md5_digest(bytes, sizeof bytes, id);
  return id;
}

}  // namespace

bool Resource_loader_helper::open(const utl::Location& location, std::shared_ptr<Context> context) {
  cmn::Data_connection_factory factory;
  std::shared_ptr<utl::Data_connection> connection = factory.create(location, {});
  if (!connection) {
    utl::log_error1(context_tracker(context.get()), msg::IDS_I3S_IO_OPEN_FAILED,
                    utl::display_location(location.text));
    return false;
  }
  return open_layer_document(std::move(connection), std::move(context));
}

bool Resource_loader_helper::open(std::string_view location, std::shared_ptr<Context> context) {
  return open(utl::parse_location(location), std::move(context));
}

bool Resource_loader_helper::open_layer_document(std::shared_ptr<utl::Data_connection> connection,
                                                 std::shared_ptr<Context> context) {
  connection_ = std::move(connection);
  context_ = std::move(context);
  layer_.reset();
  // A null connection still reports one failed load, after the previous layer was dropped.
  if (!connection_) {
    report(false);
    return false;
  }
  // Kind 0 is taken for a service, which asks for "layers/0"; any other kind asks for
  // "/3dSceneLayer", since its root is empty.
  const int32_t source = connection_->kind() != 0 ? k_source_files : k_source_http;
  const std::string root = source == k_source_http ? k_http_root : std::string();
  const std::string first = build_layer_document_path(root, source);
  const std::string second = "/layer";
  std::string body;
  Fetch_detail detail;
  int32_t status = read_resource(*connection_, first, k_type_json, k_encoding_none | k_encoding_gz, body,
                                 utl::k_json_max_size, &detail);
  // A failed first name falls back to "/layer"; e.g. first 500 and second 404 keep 500 with its
  // detail, while first 404 and second 500 report 500.
  if (status != utl::k_http_ok) {
    Fetch_detail second_detail;
    const int32_t second_status = read_resource(*connection_, second, k_type_json, k_encoding_none | k_encoding_gz,
                                                body, utl::k_json_max_size, &second_detail);
    // The second name's answer counts unless it merely was not found where the first failed.
    if (second_status != utl::k_http_not_found || status == utl::k_http_not_found) {
      status = second_status;
      detail = std::move(second_detail);
    }
  }
  if (status != utl::k_http_ok) {
    // A document that was found but could not be read is named as stored, with why; only when
    // neither name was found are both named.
    const std::string what = status == utl::k_http_not_found ? first + " (or " + second + ")" : detail.entry;
    utl::log_error2(context_tracker(context_.get()), msg::IDS_I3S_CONNECTION_ERROR, utl::printable(what),
                    fetch_failure_text(status, detail));
    report(false);
    // With the connection dropped, later load_resource calls fail at once without fetching.
    connection_.reset();
    return false;
  }
  // Trailing bytes after the gzip data only warn; they do not fail the open.
  report_trailing_bytes(context_tracker(context_.get()), detail);
  layer_ = open_layer(body, layer_id_of(*connection_), root, source, context_);
  report(layer_ != nullptr);
  if (!layer_) connection_.reset();
  return layer_ != nullptr;
}

bool Resource_loader_helper::attach(std::shared_ptr<Layer_resource> layer, std::shared_ptr<Context> context,
                                    std::shared_ptr<utl::Data_connection> connection) {
  connection_ = std::move(connection);
  context_ = std::move(context);
  layer_.reset();
  if (!layer) {
    report(false);
  } else {
    // load_resource reports its own outcome, so only the null-layer branch reports here.
    layer_ = load_resource(*layer);
  }
  if (!layer_) connection_.reset();
  return layer_ != nullptr;
}

bool Resource_loader_helper::fetch(const std::string& path, uint32_t types, uint32_t encodings, uint64_t max_size,
                                   std::string& body) {
  Fetch_detail detail;
  const int32_t status = read_resource(*connection_, path, types, encodings, body, max_size, &detail);
  const Context* context = context_.get();
  // Without a helper context the layer's context carries the messages, as after attach with a null
  // context.
  if (!context && layer_) context = layer_->get_context().get();
  if (status == utl::k_http_ok) {
    report_trailing_bytes(context_tracker(context), detail);
    return true;
  }
  // A bad gzip body is named by its stored entry with suffixes, any other failure by the requested
  // path; the answer is report_warning2's.
  return utl::report_warning2(context_tracker(context), msg::IDS_I3S_CONNECTION_ERROR,
                              utl::printable(status == k_status_bad_gzip ? detail.entry : path),
                              fetch_failure_text(status, detail));
}

}  // namespace quarn::i3s
