#include "storage/data_connection_factory.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "storage/data_connection_fs.h"
#include "storage/data_connection_http.h"
#include "storage/data_connection_slpk.h"
#include "storage/entry_name.h"
#include "storage/uri.h"
#include "utl/archive_in_json.h"

namespace quarn::cmn {

namespace {

// A built-in connection that also keeps the factory's shared object alive.
class Data_connection_impl final : public utl::Data_connection {
 public:
  Data_connection_impl(std::shared_ptr<utl::Data_connection> inner, std::shared_ptr<void> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {}
  void get(utl::Connection_request& request) override { inner_->get(request); }
  int kind() const override { return inner_->kind(); }
  const utl::Md5_digest& uid() const override { return inner_->uid(); }

 private:
  std::shared_ptr<utl::Data_connection> inner_;
  std::shared_ptr<void> shared_;
};

bool is_cloud_scheme(const std::string& scheme) {
  return scheme == "s3" || scheme == "az" || scheme == "oss" || scheme == "gs";
}

// The location up to its last separator: the folder that holds a file.
std::string_view folder_of(std::string_view location) {
  const size_t slash = location.find_last_of("/\\");
  return slash == std::string_view::npos ? location : location.substr(0, slash);
}

}  // namespace

std::shared_ptr<utl::Data_connection> Data_connection_factory::create(std::string_view location,
                                                                      const Connection_options& options) {
  for (const Connection_creator& creator : creators_) {
    if (std::shared_ptr<utl::Data_connection> made = creator(location, options)) return made;
  }
  std::shared_ptr<utl::Data_connection> built = open_data_connection(location);
  if (!built) return nullptr;
  return std::make_shared<Data_connection_impl>(std::move(built), shared_);
}

std::shared_ptr<utl::Data_connection> open_data_connection(std::string_view location) {
  const utl::Uri uri(location);
  if (uri.scheme == "file") {
    const std::string_view ext = utl::get_file_extension(uri.path);
    if (ext == ".slpk" || ext == ".spk") return utl::helper::make_slpk_connection(location);
    if (ext == ".vxlyr" || ext == ".nc") return utl::helper::make_fs_connection(folder_of(location));
    return utl::helper::make_fs_connection(location);
  }
  // Cloud stores get their connection with the cloud layer; a package in one is only extracted.
  if (is_cloud_scheme(uri.scheme)) return nullptr;
  return utl::helper::make_http_connection(location);
}

bool read_document_by_uri(std::string& out, std::string_view location, std::string_view path) {
  Data_connection_factory factory;
  const std::shared_ptr<utl::Data_connection> cnx = factory.create(location, {});
  if (!cnx) return false;
  utl::Connection_request request;
  request.path = std::string(path);
  request.accepted_types = utl::k_type_json;
  request.accepted_encodings = utl::k_encoding_none;
  cnx->get(request);
  // An error page is not the document, however long its body.
  if (request.status != utl::k_http_ok) return false;
  out = std::move(request.body);
  return !out.empty();
}

bool read_metadata_node_count(std::string_view location, const std::shared_ptr<utl::Basic_tracker>& tracker,
                              std::optional<uint32_t> sublayer_id) {
  std::string path = "metadata";
  if (sublayer_id) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, *sublayer_id).ptr;
    path = "sublayers/" + std::string(digits, end) + "/metadata";
  }
  std::string text;
  if (!read_document_by_uri(text, location, path)) return false;
  utl::Json_reader reader(text, 0);
  utl::Archive_in& ar = reader.archive;
  uint64_t node_count = 0;
  if (!ar.has_failed()) {
    ar.begin_object("Metadata_desc");
    if (ar.begin_optional_field("nodeCount")) {
      ar.read_uint64(node_count);
      ar.end_field("nodeCount");
    }
    ar.end_object("Metadata_desc");
  }
  if (ar.has_failed()) return false;
  if (tracker) tracker->set_progress_total(static_cast<int64_t>(std::min<uint64_t>(node_count, INT64_MAX)));
  return true;
}

}  // namespace quarn::cmn
