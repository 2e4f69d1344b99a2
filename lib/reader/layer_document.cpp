/*
 * Holds the version rule every layer type shares and the first look at a layer document.
 * read_layer_document confirms the JSON parsed, scans the layer's type and version into doc.scan,
 * then checks that version against the context's major version table. A version keeps its major in
 * the high byte and its minor in the low byte, as the bounds built here show.
 */
#include "reader/layer_document.h"

#include <algorithm>

#include "model/i3s_version.h"
#include "reader/resource_fetch.h"
#include "resources/context.h"
#include "utl/message_ids.h"

namespace quarn::i3s {
namespace {

// Lowest accepted version per layer type, up to Voxel.
constexpr uint32_t k_lowest_version[6] = {0x104, 0x104, 0x105, 0x106, 0x106, 0x300};

}  // namespace

int32_t max_major_version(const Major_version_table& table, Layer_type type) {
  const auto i = static_cast<uint32_t>(type);
  return i < table.size() ? table[i] : 0;
}

const Major_version_table& context_version_table(const Context* context) {
  static const Major_version_table none{};
  return context ? context->options.max_major_versions : none;
}

int32_t check_layer_version(const Major_version_table& table, Layer_type type, uint32_t version,
                            utl::Tracker_arg trk) {
  // Posts at Error when a tracker exists and answers the id either way, so each early exit reports
  // and returns the same value.
  auto post = [&](int32_t id) {
    if (trk.get()) trk.get()->log(utl::k_level_error, id, 0, nullptr);
    return id;
  };
  if (version == 0) return post(msg::IDS_I3S_MISSING_VERSION);
  const auto t = static_cast<uint32_t>(type);
  // Types after Voxel have no entry in k_lowest_version and are refused before it is indexed.
  if (t > static_cast<uint32_t>(Layer_type::voxel)) return post(msg::IDS_SLL_FAILED);
  const uint32_t major = static_cast<uint32_t>(std::max(max_major_version(table, type), 0));
  const uint32_t lowest = k_lowest_version[t];
  // Example: a major of 1 gives highest 0x1FF and a message bound of (major + 1) << 8 = 0x200. A
  // major of 0 or less gives 0xFF, which is below every lowest entry, so that type then accepts no
  // version.
  const uint32_t highest = (major << 8) | 0xFF;
  if (version >= lowest && version <= highest) return msg::IDS_I3S_OK;
  utl::log_error3(trk, msg::IDS_I3S_UNSUPPORTED_VERSION, format_i3s_version(version), format_i3s_version(lowest),
                  format_i3s_version((major + 1) << 8));
  return msg::IDS_I3S_UNSUPPORTED_VERSION;
}

bool read_layer_document(Layer_document& doc, std::string_view path, const Context* context) {
  utl::Basic_tracker* trk = context_tracker(context);
  if (!check_json_parsed(doc.reader, trk, path)) return false;
  if (!parse_layer_scan(doc.reader, doc.scan, trk, path)) return false;
  return check_layer_version(context_version_table(context), doc.scan.layerType, doc.scan.version, trk) ==
         msg::IDS_I3S_OK;
}

}  // namespace quarn::i3s
