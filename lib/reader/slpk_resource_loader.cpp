/*
 * Fetches package entries through a shared package reader, inflating gzip entries and adding to
 * atomic request, byte and time counters, and reads a building layer's document through such a
 * loader.
 */
#include "reader/slpk_resource_loader.h"

#include <chrono>

#include "storage/entry_name.h"
#include "storage/uri.h"
#include "utl/archive_in_json.h"
#include "utl/gzip.h"

namespace quarn::i3s {

std::shared_ptr<Slpk_resource_loader> Slpk_resource_loader::create(const std::string& package) {
  const std::filesystem::path file =
      package.starts_with("file://") ? utl::file_uri_to_path(package) : std::filesystem::path(package);
  std::shared_ptr<utl::Slpk_reader> reader = utl::open_shared_slpk(file);
  if (!reader) return nullptr;
  return std::shared_ptr<Slpk_resource_loader>(new Slpk_resource_loader(std::move(reader)));
}

bool Slpk_resource_loader::fetch(const std::string& path, std::string& out, uint32_t types, uint32_t encodings) {
  utl::Connection_request request;
  request.path = path;
  request.accepted_types = types;
  request.accepted_encodings = encodings;
  // A request is counted even when it fails; time and bytes are added only for successful reads.
  requests_.fetch_add(1);
  const auto start = std::chrono::steady_clock::now();
  if (reader_->read(request) != utl::k_read_ok) return false;
  if (request.encoding == utl::k_encoding_gz) {
    std::string inflated;
    // A package entry is a document or a node's resource: the document cap bounds it.
    if (!utl::gzip_decompress(request.body, inflated, utl::k_json_max_size)) return false;
    out = std::move(inflated);
  } else {
    out = std::move(request.body);
  }
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // Elapsed time covers reading and inflating, in whole microseconds.
  microseconds_.fetch_add(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
  bytes_.fetch_add(static_cast<int64_t>(out.size()));
  return true;
}

Resource_loader_counters Slpk_resource_loader::get_counters() const {
  return {requests_.load(), bytes_.load(), microseconds_.load()};
}

bool Bsl_layer_reader::open(std::shared_ptr<Resource_loader> source) {
  if (!source) return false;
  std::string text;
  // Only the entry "3dSceneLayer" is tried, plain or gzip.
  if (!source->fetch("3dSceneLayer", text, utl::k_type_json, utl::k_encoding_none | utl::k_encoding_gz)) return false;
  utl::Json_reader reader(text, 0);
  if (reader.archive.has_failed()) return false;
  Bsl_layer_desc parsed;
  if (!parse_bsl_layer_desc(reader, parsed, tracker, "3dSceneLayer")) return false;
  // A parsed document of another layer type is refused without a message; on any failure document
  // and loader stay as they were.
  if (parsed.layerType != Layer_type::building) return false;
  document = std::move(parsed);
  loader = std::move(source);
  return true;
}

}  // namespace quarn::i3s
