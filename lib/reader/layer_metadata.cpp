/*
 * Fetches a layer source's metadata document, parses it and gives its node count to the tracker as
 * the progress total; a fetch or parse failure returns false before the tracker is touched.
 */
#include "reader/layer_metadata.h"

#include <algorithm>
#include <string>

#include "model/metadata_desc.h"
#include "reader/detail/decimal.h"
#include "storage/data_connection_factory.h"
#include "utl/archive_in_json.h"

namespace quarn::i3s {

bool read_metadata_node_count(const utl::Location& location, const std::shared_ptr<utl::Basic_tracker>& tracker,
                              std::optional<uint32_t> sublayer_id) {
  // For sublayer 5 the path is "sublayers/5/metadata"; with no sublayer it is "metadata".
  const std::string path = sublayer_id ? "sublayers/" + detail::decimal_u(*sublayer_id) + "/metadata" : "metadata";
  std::string text;
  if (!cmn::read_document_by_uri(text, location, path)) return false;
  utl::Json_reader reader(text, 0);
  Metadata_desc metadata;
  if (!parse_desc(reader, metadata, nullptr, path)) return false;
  // The min against INT64_MAX keeps the cast from turning a huge count negative. A null tracker
  // only skips this step, and the call still returns true.
  if (tracker) tracker->set_progress_total(static_cast<int64_t>(std::min<uint64_t>(metadata.nodeCount, INT64_MAX)));
  return true;
}

}  // namespace quarn::i3s
