#pragma once
// The package metadata document ("metadata", entry "metadata.json" of a package): what readers
// take from it.
#include <cstdint>
#include <string_view>

#include "model/visit.h"

namespace quarn::i3s {

// {"folderPattern": "basic", "ArchiveCompressionType": "Store", "nodeCount": 42}
struct Metadata_desc {
  static constexpr std::string_view k_object_name = "Metadata_desc";
  uint64_t nodeCount = 0;
  bool operator==(const Metadata_desc&) const = default;
};

template <class Archive>
void visit_members(Archive& ar, Metadata_desc& d) {
  optional(ar, "nodeCount", d.nodeCount, uint64_t{0});
}

}  // namespace quarn::i3s
