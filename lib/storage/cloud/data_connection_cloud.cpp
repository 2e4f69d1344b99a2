/*
 * Serves layer reads from a cloud container. Each connection holds the container and key prefix
 * split from its location, plus one blob store, and maps every request path to an object key with
 * object_key_for_read before a whole-object GET. Store-level failures become HTTP-like statuses,
 * and a successful read hands back the stored body and the gzip flag through apply_read_headers.
 */
#include "storage/cloud/data_connection_cloud.h"

#include <string>

#include "storage/cloud/cloud_http.h"
#include "storage/cloud/cloud_naming.h"

namespace quarn::utl {

namespace {

// Connection statuses are HTTP-like; the request layer's own failures are not HTTP answers.
int32_t status_of(int32_t store_status) {
  switch (store_status) {
    // No response maps to unavailable (503), a bad body to internal error (500) and refused input
    // to bad request (400); store statuses such as 404 pass through.
    case k_cloud_no_response: return k_http_unavailable;
    case k_cloud_bad_body: return k_http_internal_error;
    case k_cloud_refused_input: return k_http_bad_request;
    default: return store_status;
  }
}

class Cloud_store_connexion final : public Data_connection {
 public:
  Cloud_store_connexion(const Location& location, std::unique_ptr<Blob_store> store)
      : prefix_(split_cloud_path(location.text)), store_(std::move(store)) {
    // The id depends only on the location text, so two connections to one location share it.
    md5_digest(location.text.data(), location.text.size(), uid_);
  }

  void get(Connection_request& request) override {
    const Blob_address address{prefix_.container, object_key_for_read(prefix_.key, request.path)};
    std::string body;
    Blob_properties properties;
    const int32_t status = store_->get(address, body, &properties);
    if (status != k_blob_ok) {
      // On failure the body, type and encoding of the request are left as they were.
      request.status = status_of(status);
      return;
    }
    request.status = k_http_ok;
    request.body = std::move(body);
    apply_read_headers(properties, request.content_type, request.encoding);
  }

  int kind() const override { return 1; }
  const Md5_digest& uid() const override { return uid_; }

 private:
  const Blob_address prefix_;  // the container and the key prefix of the layer
  const std::unique_ptr<Blob_store> store_;
  Md5_digest uid_{};
};

}  // namespace

std::shared_ptr<Data_connection> make_cloud_store_connection(const Location& location) {
  return make_cloud_store_connection(location, make_blob_store(location.uri.scheme));
}

std::shared_ptr<Data_connection> make_cloud_store_connection(const Location& location, std::unique_ptr<Blob_store> store) {
  if (!store) return nullptr;
  return std::make_shared<Cloud_store_connexion>(location, std::move(store));
}

}  // namespace quarn::utl
