#pragma once
// The checks a layer document passes after it was read: its geometry declarations and its
// attribute declarations against the layouts this system reads and writes. Each finding is one
// message on the tracker (nothing when the tracker is null; the results do not change).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/attribute_desc.h"
#include "model/enums.h"
#include "model/layer_desc.h"
#include "model/legacy_geometry_schema_desc.h"
#include "model/texture_set_desc.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// The legacy schema (store.defaultGeometrySchema) and, from version 1.7 on, the geometry
// definitions. False at the first finding that makes the layer unreadable (7011 or 7021 at
// Error); missing normals, uv0 or colours of a mesh layer are warnings (7041) only.
bool check_geometry_schema(Layer_type type, const Geometry_schema_desc& schema, uint32_t version,
                           const std::vector<Geometry_definition_desc>& definitions, utl::Tracker_arg trk);

// Attribute keys and names unique (7015, 7016 at Error: false), each storage entry readable
// (check_attribute_storage_info), then warnings for statistics and fields that do not match
// (7013, 7017, 7018, 7019). True unless the layer's attributes cannot be used.
bool check_attribute_declarations(const std::vector<Field_desc>& fields,
                                  const std::vector<Attribute_storage_info_desc>& storage,
                                  const std::vector<Statistics_href_desc>& statistics, uint32_t version,
                                  utl::Tracker_arg trk);

// One attributeStorageInfo entry (its `index` names it in messages): header, ordering and value
// layout. False after posting 7011 at Error; a text encoding other than UTF-8 only warns.
bool check_attribute_storage_info(const Attribute_storage_info_desc& entry, size_t index, uint32_t version,
                                  utl::Tracker_arg trk);

// True when `href`, made lexically normal ('/' separated, "." and empty segments dropped, a
// segment followed by ".." dropped with it) and lower-cased, equals `expected` exactly.
bool href_matches_path(std::string_view href, std::string_view expected);

}  // namespace quarn::i3s
