#pragma once
// A layer document as it enters a reader: its text parsed once, the first look at its type and
// version, and the version rule every profile shares. The parsed document is then handed to the
// reader of its type, which reads it in full without parsing the text again.
#include <array>
#include <cstdint>
#include <string_view>

#include "model/enums.h"
#include "model/layer_scan.h"
#include "utl/archive_in_json.h"
#include "utl/tracker.h"

namespace quarn::i3s {

struct Context;

// Highest supported major version per layer type, indexed by Layer_type (7 entries).
using Major_version_table = std::array<int32_t, 7>;

// The highest supported major version of `type` in `table`; 0 for a type outside it.
int32_t max_major_version(const Major_version_table& table, Layer_type type);

// The context's table; all zeros without a context.
const Major_version_table& context_version_table(const Context* context);

// 8000 when `version` lies in the range of `type`; else posts 7050 (no version), 8001 (type
// above Voxel) or 7012 (out of range) at Error and answers that id.
int32_t check_layer_version(const Major_version_table& table, Layer_type type, uint32_t version,
                            utl::Tracker_arg trk);

// One layer document, parsed at construction.
struct Layer_document {
  explicit Layer_document(std::string_view json) : reader(json, 0) {}

  utl::Json_reader reader;
  Layer_scan scan;  // filled by read_layer_document
};

// The first look at `doc`: the parse, the scan of its type and version and the version rule of
// the context's table. False after 7009 (naming `path`), 7050, 8001 or 7012 was posted.
bool read_layer_document(Layer_document& doc, std::string_view path, const Context* context);

}  // namespace quarn::i3s
