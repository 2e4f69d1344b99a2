#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "utl/md5.h"

namespace quarn::utl {

// Statuses a connection answers besides the HTTP codes of a service.
inline constexpr int32_t k_http_ok = 200;
inline constexpr int32_t k_http_bad_request = 400;
inline constexpr int32_t k_http_not_found = 404;
inline constexpr int32_t k_http_internal_error = 500;
inline constexpr int32_t k_http_unavailable = 503;
inline constexpr int32_t k_slpk_io_failure = 550;
inline constexpr int32_t k_slpk_crc_mismatch = 551;
inline constexpr int32_t k_slpk_not_stored = 552;
inline constexpr int32_t k_slpk_lost_connection = 553;

// One resource read. The caller fills url (usually empty), path (relative to the layer, without
// suffixes) and the accepted type and encoding flags, tried lowest bit first; the connection
// fills encoding, content type, status and body (the bytes as stored, not decoded).
struct Connection_request {
  std::string url;
  std::string path;
  uint32_t accepted_types = 0;
  uint32_t accepted_encodings = 0;
  uint32_t encoding = 1;
  uint32_t content_type = 1;
  int32_t status = 0;
  std::string body;
  int32_t tag = 0;  // set by voxel readers for their own bookkeeping; connections ignore it
};

// Read access to one layer source by relative path.
class Data_connection {
 public:
  virtual ~Data_connection() = default;
  // Answers through the request: status 200 with the body, or the failure's status.
  virtual void get(Connection_request& request) = 0;
  // 0 HTTP service, 1 package or cloud store, 2 folder.
  virtual int kind() const = 0;
  // MD5 of the location text (of the base URL for a service); stable for the connection's life.
  virtual const Md5_digest& uid() const = 0;
};

// The name of a status for messages ("NOT_FOUND"), or "HTTP_STATUS=" and the code.
std::string http_status_name(int32_t code);

}  // namespace quarn::utl
