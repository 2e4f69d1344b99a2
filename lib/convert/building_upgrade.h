#pragma once
// The conversion of a Building layer: each sublayer that is not a group is walked on the calling
// thread and written as a 1.9 layer under "sublayers/<id>/" of the one output; then the building's
// own "1.8" document (the sublayer tree, the union of the sublayer extents, the filters), its
// statistics summary and its metadata are added.
#include <memory>
#include <string_view>
#include <vector>

#include "model/building_layer_desc.h"
#include "model/store_desc.h"
#include "reader/base_layer.h"
#include "resources/extent.h"
#include "storage/location.h"
#include "storage/slpk_writer.h"

namespace quarn::i3s {

struct Builder_context_impl;
class Resource_loader_helper;

// Converts the Building layer at `input` (a local package or folder) into `writer`, or into one
// made for `output` when `writer` is null, and saves it. False, with the output discarded and the
// reason posted to the builder's tracker, when the output cannot be created (8016), the input is
// not a local layer, cannot be opened or read, a sublayer fails (its walk or its writer posted
// why), no sublayer has content (7054), the building's own entries cannot be written (8007) or
// the package cannot be saved. With the builder's nested flag set before the call and a writer
// given, a successful conversion leaves the package open for the caller.
bool upgrade_building_layer(const utl::Location& input, std::string_view output,
                            std::shared_ptr<Builder_context_impl> builder, std::shared_ptr<utl::Slpk_writer> writer);

// Everything upgrade_building_layer writes, into the open `writer` (its entry names checked by
// make_unique_entry_writer), in the spatial reference `output_reference` when given; the package
// is neither saved nor discarded. False after posting why.
bool upgrade_building_layer_content(const utl::Location& input, std::shared_ptr<Builder_context_impl> builder,
                                    const Spatial_reference_desc* output_reference,
                                    std::shared_ptr<utl::Slpk_writer> writer);

// Walks the sublayer held by `loader` and writes it as sublayer `sublayer_id` (-1: a whole layer)
// into `writer`. `extent`, when given, receives the written layer's extent on success (with the
// builder's nested flag set). False when the walk or the writer failed; a walk stopped by too
// many failed loads posts 8009 at Error.
bool upgrade_sublayer(std::shared_ptr<utl::Slpk_writer> writer, Resource_loader_helper& loader,
                      std::shared_ptr<Builder_context_impl> builder, int32_t sublayer_id,
                      const Spatial_reference_desc* output_reference, Extent_box* extent);

// The sublayer tree from its entries in walk order (each sublayer right before its own
// sublayers): an entry listing n ids takes the next n entries, each with its own descendants, as
// its sublayers; one whose entries run out takes what is left.
std::vector<Bsl_sublayer_desc> rebuild_sublayer_tree(const std::vector<Bsl_sublayer_brief>& entries);

// The union of the sublayers' extents: in a geographic reference (wkid or latestWkid 4326, or
// else 4490) the shortest longitude range, which may cross the antimeridian; otherwise per axis.
Extent_box building_full_extent(const Spatial_reference_desc& reference, const std::vector<Extent_box>& extents);

}  // namespace quarn::i3s
