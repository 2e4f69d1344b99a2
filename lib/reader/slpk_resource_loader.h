#pragma once
// A small fetcher of named entries of one package, with request, byte and time counters, and the
// reading of a building layer's document through it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "model/building_layer_desc.h"
#include "storage/slpk_reader.h"
#include "utl/tracker.h"

namespace quarn::i3s {

struct Resource_loader_counters {
  int64_t requests = 0;
  int64_t bytes = 0;         // delivered, after inflating
  int64_t microseconds = 0;  // spent reading
};

class Resource_loader : public std::enable_shared_from_this<Resource_loader> {
 public:
  virtual ~Resource_loader() = default;
  // Reads entry `path` (with the suffixes `types` and `encodings` allow) into `out`, inflated
  // when it is gzip. False, posting nothing, when it is absent, unreadable or does not inflate.
  virtual bool fetch(const std::string& path, std::string& out, uint32_t types, uint32_t encodings) = 0;
  virtual Resource_loader_counters get_counters() const = 0;
};

class Slpk_resource_loader final : public Resource_loader {
 public:
  // The loader of the package at `package` (UTF-8 path or "file://" location); null when the
  // package cannot be opened.
  static std::shared_ptr<Slpk_resource_loader> create(const std::string& package);

  bool fetch(const std::string& path, std::string& out, uint32_t types, uint32_t encodings) override;
  Resource_loader_counters get_counters() const override;

 private:
  explicit Slpk_resource_loader(std::shared_ptr<utl::Slpk_reader> reader) : reader_(std::move(reader)) {}

  std::shared_ptr<utl::Slpk_reader> reader_;
  std::atomic<int64_t> requests_{0};
  std::atomic<int64_t> bytes_{0};
  std::atomic<int64_t> microseconds_{0};
};

// The building layer document of a package, read through its loader.
struct Bsl_layer_reader {
  utl::Basic_tracker* tracker = nullptr;
  std::shared_ptr<Resource_loader> loader;  // kept once a building document was read
  Bsl_layer_desc document;

  // Fetches and parses "3dSceneLayer". False when it is absent, does not parse (7009) or is not
  // a Building layer (no message).
  bool open(std::shared_ptr<Resource_loader> source);
};

}  // namespace quarn::i3s
