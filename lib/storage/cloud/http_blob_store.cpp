/*
 * Interprets a store's HTTP answers for the reads every store family shares: a GET's body and
 * headers, a ranged GET, and a HEAD. Each returns an unexpected status as it came and a malformed
 * answer as k_cloud_bad_body. byte_range builds the inclusive range value that a ranged read
 * sends.
 */
#include "storage/cloud/http_blob_store.h"

#include <charconv>

#include "utl/text.h"

namespace quarn::utl {
namespace {

bool parse_size(const std::string* text, uint64_t& out) {
  if (!text) return false;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), out);
  // The whole text must be digits: an empty text, "12abc" or a number too large for 64 bits is
  // refused.
  return ec == std::errc{} && end == text->data() + text->size();
}

std::string header_or_empty(const Cloud_response& r, std::string_view name) {
  const std::string* value = find_header(r.headers, name);
  return value ? *value : std::string();
}

}  // namespace

void add_header(Http_headers& headers, std::string_view name, const std::optional<std::string>& value) {
  // An empty value is dropped like an absent one.
  if (value && !value->empty()) headers.push_back({std::string(name), *value});
}

int32_t get_answer(Cloud_response& answer, std::string& out, Blob_properties* properties) {
  if (answer.status != 200) return answer.status;
  out = std::move(answer.body);
  if (properties) {
    Blob_properties& p = *properties;
    // Missing type or encoding headers become empty strings; disposition and cache control are set
    // only when their header is there.
    p.content_type = header_or_empty(answer, "content-type");
    p.content_encoding = header_or_empty(answer, "content-encoding");
    if (const std::string* d = find_header(answer.headers, "content-disposition")) p.content_disposition = *d;
    if (const std::string* c = find_header(answer.headers, "cache-control")) p.cache_control = *c;
    p.size = out.size();
  }
  return k_blob_ok;
}

std::string byte_range(uint64_t offset, uint64_t count) {
  // The end is inclusive: offset 100 and count 10 give "bytes=100-109".
  return "bytes=" + decimal(offset) + "-" + decimal(offset + count - 1);
}

int32_t range_answer(const Cloud_response& answer, uint64_t count, uint64_t offset) {
  // A store that ignores the range answers 200 with the whole object: right only when that is
  // exactly the range asked for.
  const bool whole = answer.status == 200 && offset == 0;
  // A 200 at a nonzero offset is a whole object where a slice was asked for, so it is a bad body.
  if (answer.status != 206 && !whole) return answer.status == 200 ? k_cloud_bad_body : answer.status;
  // received counts the bytes written to the destination; a short or long answer is a bad body.
  return answer.received == count ? k_blob_ok : k_cloud_bad_body;
}

int32_t head_answer(const Cloud_response& answer, Blob_properties& properties) {
  if (answer.status != 200) return answer.status;
  uint64_t size = 0;
  // A missing or non-numeric Content-Length is a bad body.
  if (!parse_size(find_header(answer.headers, "content-length"), size)) return k_cloud_bad_body;
  properties.size = size;
  properties.content_type = header_or_empty(answer, "content-type");
  // The encoding is filled only when the caller made the optional present, so its presence is the
  // request.
  if (properties.content_encoding) properties.content_encoding = header_or_empty(answer, "content-encoding");
  return k_blob_ok;
}

}  // namespace quarn::utl
