/*
 * Names connection statuses for messages by scanning a fixed table in order. A code not in the
 * table, such as 200, falls back to "HTTP_STATUS=" followed by the code in decimal.
 */
#include "storage/data_connection.h"

#include "utl/text.h"


namespace quarn::utl {
namespace {

struct Status_name {
  int32_t code;
  const char* name;
};
constexpr Status_name k_status_names[] = {
    {k_http_bad_request, "HTTP_BAD_REQUEST"},
    {k_http_not_found, "NOT_FOUND"},
    {k_http_internal_error, "INTERNAL_SERVER_ERROR"},
    {k_http_unavailable, "SERVICE_UNAVAILABLE"},
    {k_slpk_io_failure, "SLPK_IO_FAILURE"},
    {k_slpk_crc_mismatch, "SLPK_FILE_CRC_MISMATCH"},
    {k_slpk_not_stored, "SLPK_FILE_METHOD_NOT_STORE"},
    {k_slpk_lost_connection, "SLPK_LOST_STORAGE_CONNECTION"},
};

}  // namespace

std::string http_status_name(int32_t code) {
  for (const Status_name& s : k_status_names) {
    if (s.code == code) return s.name;
  }
  // For example, 401 gives "HTTP_STATUS=401".
  return "HTTP_STATUS=" + decimal(code);
}

}  // namespace quarn::utl
