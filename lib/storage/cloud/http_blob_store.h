#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "storage/cloud/blob_store.h"
#include "storage/cloud/cloud_http.h"

namespace quarn::utl {

// Adds the header when the value is present and not empty.
void add_header(Http_headers& headers, std::string_view name, const std::optional<std::string>& value);

// A GET's answer: the body and the stored headers it carries (`properties` may be null).
int32_t get_answer(Cloud_response& answer, std::string& out, Blob_properties* properties);
// The range header's value for `count` (> 0) bytes from `offset`: "bytes=<first>-<last>".
std::string byte_range(uint64_t offset, uint64_t count);
// A ranged GET's answer for `count` bytes from `offset`, already written to the destination.
int32_t range_answer(const Cloud_response& answer, uint64_t count, uint64_t offset);
// A HEAD's answer: size and content type, and the encoding when `properties` asks for it.
int32_t head_answer(const Cloud_response& answer, Blob_properties& properties);

// The reads of a blob store over one store family's connection, which are the same for every
// family: `Connection::send` signs and sends an `Operation`, and a ranged read names its bytes
// in the family's `range_header`. Each family adds its own put.
template <class Connection, class Operation>
class Http_blob_store : public Blob_store {
 public:
  Http_blob_store(std::shared_ptr<Connection> connection, std::string_view range_header)
      : cnx_(std::move(connection)), range_header_(range_header) {}

  int32_t get(const Blob_address& address, std::string& out, Blob_properties* properties) override {
    Cloud_response r = cnx_->send(Operation("GET", address));
    return get_answer(r, out, properties);
  }

  int32_t get_range(const Blob_address& address, void* destination, uint64_t count, uint64_t offset) override {
    if (count == 0) return k_blob_ok;
    if (offset > UINT64_MAX - (count - 1)) return k_cloud_refused_input;
    Operation op("GET", address);
    op.headers.push_back({std::string(range_header_), byte_range(offset, count)});
    op.into = static_cast<std::byte*>(destination);
    op.into_size = count;
    return range_answer(cnx_->send(op), count, offset);
  }

  int32_t head(const Blob_address& address, Blob_properties& properties) override {
    return head_answer(cnx_->send(Operation("HEAD", address)), properties);
  }

 protected:
  std::shared_ptr<Connection> cnx_;

 private:
  std::string_view range_header_;
};

}  // namespace quarn::utl
