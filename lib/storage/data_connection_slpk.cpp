/*
 * Adapts a shared package reader to the connection interface. For each get, the request's path is
 * rewritten for the package layout, the reader fills the request, its result code becomes a
 * status, and the caller's path is put back.
 */
#include "storage/data_connection_slpk.h"

#include <string>

#include "storage/slpk_reader.h"

namespace quarn::utl::helper {

namespace {

// On success the status the reader set stays; any code not listed gives 500.
int32_t status_of_read(int code, int32_t status) {
  switch (code) {
    case k_read_ok: return status;
    case k_read_no_entry: return k_http_not_found;
    case k_read_failed: return k_slpk_io_failure;
    case k_read_crc_mismatch: return k_slpk_crc_mismatch;
    case k_read_not_stored: return k_slpk_not_stored;
    default: return k_http_internal_error;
  }
}

// A package holds its layer at the root, while layer readers ask for "layers/0/...".
void drop_layer_prefix(std::string& path) {
  constexpr std::string_view prefix = "layers/0/";
  // A match counts only at the start or after '/', and only the first such match is removed:
  // "a/layers/0/b" becomes "a/b", while "xlayers/0/b" is left unchanged.
  for (size_t at = path.find(prefix); at != std::string::npos; at = path.find(prefix, at + 1)) {
    if (at == 0 || path[at - 1] == '/') {
      path.erase(at, prefix.size());
      return;
    }
  }
}

class Slpk_connexion final : public Data_connection {
 public:
  Slpk_connexion(const Location& location, std::shared_ptr<Slpk_reader> reader) : reader_(std::move(reader)) {
    md5_digest(location.text.data(), location.text.size(), uid_);
  }

  void get(Connection_request& request) override {
    std::string asked = request.path;
    drop_layer_prefix(request.path);
    const int code = reader_->read(request);
    request.status = status_of_read(code, request.status);
    request.path = std::move(asked);
  }

  int kind() const override { return 1; }
  const Md5_digest& uid() const override { return uid_; }

 private:
  std::shared_ptr<Slpk_reader> reader_;
  Md5_digest uid_{};
};

}  // namespace

std::shared_ptr<Data_connection> make_slpk_connection(const Location& location) {
  std::shared_ptr<Slpk_reader> reader = open_shared_slpk(location.path);
  if (!reader) return nullptr;
  return std::make_shared<Slpk_connexion>(location, std::move(reader));
}

}  // namespace quarn::utl::helper
