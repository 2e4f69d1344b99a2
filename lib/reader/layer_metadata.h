#pragma once
// The metadata document of a layer source, read for the node count that sizes a run's progress.
#include <cstdint>
#include <memory>
#include <optional>

#include "storage/location.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// Sets the tracker's progress total to "nodeCount" of the source's "metadata" document (of
// "sublayers/<id>/metadata" for a sublayer), clamped to INT64_MAX; absent counts as 0. False
// when the document is missing or does not read; nothing is posted.
bool read_metadata_node_count(const utl::Location& location, const std::shared_ptr<utl::Basic_tracker>& tracker,
                              std::optional<uint32_t> sublayer_id);

}  // namespace quarn::i3s
