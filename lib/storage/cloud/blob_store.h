#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::utl {

// One object of a store.
struct Blob_address {
  std::string container;  // the S3 bucket or the Azure container
  std::string key;        // the object key or blob name (UTF-8, not encoded)
  bool operator==(const Blob_address&) const = default;
};

// Headers stored with an object: given to put, filled by get and head.
struct Blob_properties {
  std::string content_type;  // empty: not set
  std::optional<std::string> content_encoding;
  std::optional<std::string> content_disposition;
  std::optional<std::string> cache_control;
  uint64_t size = 0;  // put: bytes to store; head and get: bytes stored
  bool operator==(const Blob_properties&) const = default;
};

// Success of every blob operation; any other value is the store's HTTP status or one of the
// k_cloud_* statuses of storage/cloud/cloud_http.h (no answer, a body of the wrong size, input
// that cannot be sent).
inline constexpr int32_t k_blob_ok = 200;

// Single-object operations on any container of one store family. Operations never throw, hold
// no lock and may be called from many threads at once; each is one request (a large put may
// take several) retried within the request layer's bounds.
class Blob_store {
 public:
  virtual ~Blob_store() = default;
  // Stores `properties.size` bytes with the given headers (an empty content type and absent or
  // empty optional texts are not sent).
  virtual int32_t put(const Blob_address& address, const Blob_properties& properties, const void* data) = 0;
  // The whole object into `out`; with `properties`, its content type, encoding (always set,
  // possibly empty), disposition, cache control and size.
  virtual int32_t get(const Blob_address& address, std::string& out, Blob_properties* properties) = 0;
  // Exactly `count` bytes from `offset` into `destination`; anything shorter is a failure
  // (k_cloud_bad_body), as is a range past the end of the object. `count` 0 reads nothing.
  virtual int32_t get_range(const Blob_address& address, void* destination, uint64_t count, uint64_t offset) = 0;
  // Size and content type of a stored object; the content encoding is filled only when
  // `properties.content_encoding` is present on entry.
  virtual int32_t head(const Blob_address& address, Blob_properties& properties) = 0;
};

// A blob store over the connected client of the scheme's family: "s3", "oss" and "gs" the S3
// client, "az" the Azure client (exact, lower-case). Null for any other scheme, or when that
// family's client is not connected (never, or no longer).
std::unique_ptr<Blob_store> make_blob_store(std::string_view scheme);

// Container and key prefix of a cloud location: the host (lower case, without any user info)
// and the path without one leading '/'. The query is ignored. "s3://box/data/layer" gives
// {"box", "data/layer"}.
Blob_address split_cloud_path(std::string_view location);

}  // namespace quarn::utl
