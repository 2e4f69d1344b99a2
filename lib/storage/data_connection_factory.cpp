/*
 * Picks and builds the data connection for a location. create tries the registered creators in
 * order and returns the first non-null connection as it is. Otherwise it uses
 * open_data_connection, which dispatches on the location's kind and extension. A built-in result
 * is wrapped so that it holds the factory's shared object for as long as the connection lives.
 * read_document_by_uri uses a fresh factory, with no creators and no shared object, to fetch one
 * JSON document.
 */
#include "storage/data_connection_factory.h"

#include "storage/cloud/data_connection_cloud.h"
#include "storage/data_connection_fs.h"
#include "storage/data_connection_http.h"
#include "storage/data_connection_slpk.h"
#include "storage/entry_name.h"

namespace quarn::cmn {

namespace {

// A built-in connection that also keeps the factory's shared object alive.
class Data_connection_impl final : public utl::Data_connection {
 public:
  // Every call is forwarded to the inner connection. The second pointer is only held, never read,
  // so its object outlives no fewer connections than reference it.
  Data_connection_impl(std::shared_ptr<utl::Data_connection> inner, std::shared_ptr<void> shared)
      : inner_(std::move(inner)), shared_(std::move(shared)) {}
  void get(utl::Connection_request& request) override { inner_->get(request); }
  int kind() const override { return inner_->kind(); }
  const utl::Md5_digest& uid() const override { return inner_->uid(); }

 private:
  std::shared_ptr<utl::Data_connection> inner_;
  std::shared_ptr<void> shared_;
};

std::shared_ptr<utl::Data_connection> open_local_connection(const utl::Location& location) {
  const std::filesystem::path ext = location.path.extension();
  // The path's extension is compared exactly, so ".SLPK" is not matched here and falls through to
  // a folder connection.
  if (ext == ".slpk" || ext == ".spk") return utl::helper::make_slpk_connection(location);
  // A voxel source file is read from the folder that holds it.
  if (ext == ".vxlyr" || ext == ".nc")
    return utl::helper::make_fs_connection(utl::local_location(location.path.parent_path()));
  return utl::helper::make_fs_connection(location);
}

// A package stored as one object is never read in place, only extracted.
std::shared_ptr<utl::Data_connection> open_cloud_connection(const utl::Location& location) {
  const std::string_view ext = utl::get_file_extension(location.uri.path);
  if (ext == ".slpk" || ext == ".spk") return nullptr;
  return utl::make_cloud_store_connection(location);
}

}  // namespace

std::shared_ptr<utl::Data_connection> Data_connection_factory::create(const utl::Location& location,
                                                                      const Connection_options& options) {
  for (const Connection_creator& creator : creators_) {
    // A creator that returns null passes the location on to the next one, and then to the built-in
    // rules.
    if (std::shared_ptr<utl::Data_connection> made = creator(location, options)) return made;
  }
  std::shared_ptr<utl::Data_connection> built = open_data_connection(location);
  // A failed built-in connection is not wrapped, so the caller sees null.
  if (!built) return nullptr;
  return std::make_shared<Data_connection_impl>(std::move(built), shared_);
}

std::shared_ptr<utl::Data_connection> open_data_connection(const utl::Location& location) {
  switch (location.kind) {
    case utl::k_location_local: return open_local_connection(location);
    case utl::k_location_http: return utl::helper::make_http_connection(location.text);
    case utl::k_location_cloud: return open_cloud_connection(location);
  }
  // A location kind outside the three cases yields null.
  return nullptr;
}

std::shared_ptr<utl::Data_connection> open_data_connection(std::string_view location) {
  return open_data_connection(utl::parse_location(location));
}

bool read_document_by_uri(std::string& out, const utl::Location& location, std::string_view path) {
  Data_connection_factory factory;
  // A fresh factory has no creators, so only the built-in rules apply.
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
  // A 200 with an empty body still counts as a failure.
  return !out.empty();
}

}  // namespace quarn::cmn
