#pragma once
// The first look at a layer that every command takes: its profile type and I3S version, and the
// settings table the reading contexts are made with.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/run_console.h"
#include "model/enums.h"
#include "reader/layer_document.h"
#include "resources/context.h"
#include "storage/location.h"

namespace quarn::app {

// The highest supported major version of each layer type: 3DObject 2, IntegratedMesh 1, Point 2,
// PointCloud 2, Building 1, Voxel 3, group 0.
const i3s::Major_version_table& max_major_version_table();

// The reading settings of the probe.
i3s::Context_options probe_context_options();

// Opens the layer at `location` with a private tracker and answers its type and version through
// the outs that are given. False, with the outs untouched, when no layer could be opened;
// `reasons` (when given) then receives the texts the private tracker collected, so the user
// learns why. Warnings about a layer that opened (bytes after a gzip document, say) are passed
// on to `warnings` when it is given.
bool probe_layer(const utl::Location& location, i3s::Layer_type* type, uint32_t* version,
                 std::vector<std::string>* reasons = nullptr, utl::Basic_tracker* warnings = nullptr);

// What a command prints on standard error when the probe fails: one line, then each reason.
inline constexpr std::string_view k_probe_failed_text = "Failed to get slpk layer type or version";
void report_probe_failure(const Run_console& console, const std::vector<std::string>& reasons = {});

}  // namespace quarn::app
