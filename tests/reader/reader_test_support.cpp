/*
 * Builds shared fixtures for reader tests. A Reading owns a log tracker and a context made from
 * fixed options with that tracker attached, and its lookups scan the tracker's stored messages in
 * order. object_document splices optional members ahead of the fixed members of a 3DObject layer
 * document. make_layer passes a document to create_layer with the reading's context.
 */
#include "reader/reader_test_support.h"

#include "utl/messages.h"

namespace quarn::i3s::test {

Reading::Reading(int32_t texture_read_formats, int32_t geometry_read_formats) {
  Context_options options;
  options.geometry_read_formats = geometry_read_formats;
  options.geometry_write_formats = 2;
  options.texture_read_formats = texture_read_formats;
  options.max_major_versions = {2, 1, 2, 2, 1, 3, 0};
  // The context is made first and the tracker set on it afterwards, so every later message lands
  // in the Reading's own tracker, which ids and find read.
  context = make_context(options);
  context->tracker = tracker;
}

std::vector<int32_t> Reading::ids() const {
  std::vector<int32_t> out;
  // Ids come out in the order the tracker stored them, with repeats kept.
  for (const utl::Tracker_message& m : tracker->messages()) out.push_back(m.id);
  return out;
}

// A linear scan over the stored messages, so when an id repeats, the earliest message is the one
// returned.
const utl::Tracker_message* Reading::find(int32_t id) const {
  for (const utl::Tracker_message& m : tracker->messages())
    if (m.id == id) return &m;
  return nullptr;
}

std::string object_document(const std::string& version, const std::string& store_extra, const std::string& top_extra,
                            const std::string& type) {
  const std::string schema =
      R"({"geometryType": "triangles", "topology": "PerAttributeArray",
          "header": [{"property": "vertexCount", "type": "UInt32"}, {"property": "featureCount", "type": "UInt32"}],
          "ordering": ["position", "normal", "uv0", "color"],
          "vertexAttributes": {"position": {"valueType": "Float32", "valuesPerElement": 3},
                               "normal": {"valueType": "Float32", "valuesPerElement": 3},
                               "uv0": {"valueType": "Float32", "valuesPerElement": 2},
                               "color": {"valueType": "UInt8", "valuesPerElement": 4}},
          "featureAttributes": {"id": {"valueType": "UInt64", "valuesPerElement": 1},
                                "faceRange": {"valueType": "UInt32", "valuesPerElement": 2}}})";
  // Members given first win: the JSON reader takes the first of two equal keys.
  const std::string top = top_extra.empty() ? "" : top_extra.substr(1) + ",";
  // substr(1) drops the leading comma the caller supplies, and the added trailing comma joins the
  // extras to the fixed members that follow; for example ",\"a\": 1" becomes "\"a\": 1,".
  const std::string store = store_extra.empty() ? "" : store_extra.substr(1) + ",";
  return "{" + top + R"("id": 3, "layerType": ")" + type + R"(", "name": "n", "spatialReference": {"wkid": 3857},
             "capabilities": ["View"], "store": {)" + store + R"("profile": "meshpyramids", "version": ")" + version +
         R"(", "rootNode": "./nodes/root", "extent": [0, 0, 1, 1], "defaultGeometrySchema": )" + schema + "}}";
}

std::shared_ptr<Layer_resource> make_layer(const Reading& r, const std::string& json, int32_t source) {
  const Resource_uid id{};
  // Only the http source gets the root path "layers/0"; any other source reads the document as a
  // package top layer with an empty root, and the uid is default-constructed either way.
  return create_layer(json, id, source == k_source_http ? "layers/0" : "", source, r.context);
}

}  // namespace quarn::i3s::test
