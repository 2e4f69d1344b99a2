/*
 * Maps the scheme of an output location to a writer factory and asks that factory for a new
 * writer. One local factory instance serves both "" and "file" and picks a folder or package
 * writer by extension. One cloud factory instance serves "s3", "oss", "az" and "gs". The registry
 * is a function-local static filled on first use, and the namespace-scope k_registered forces that
 * during static initialisation.
 */
#include "storage/writer_registry.h"

#include <unordered_map>

#include "storage/cloud/cloud_writer.h"
#include "storage/eslpk_writer.h"
#include "utl/text.h"

namespace quarn::utl {

namespace {

class File_slpk_writer_factory final : public Slpk_writer_factory {
 public:
  std::unique_ptr<Slpk_writer> create(std::string_view location) override {
    const std::filesystem::path path(location);
    // The comparison is case-sensitive: "out.ESLPK" gets a package writer.
    if (path.extension() == ".eslpk") return make_extracted_slpk_writer();
    return make_slpk_package_writer();
  }
};

using Registry = std::unordered_map<std::string, std::shared_ptr<Slpk_writer_factory>>;

Registry make_registry() {
  Registry registry(8);
  registry.max_load_factor(1.0f);
  const auto local = std::make_shared<File_slpk_writer_factory>();
  registry.emplace("", local);
  registry.emplace("file", local);
  const auto cloud = std::make_shared<Cloud_slpk_writer_factory>();
  for (const char* scheme : {"s3", "oss", "az", "gs"}) registry.emplace(scheme, cloud);
  return registry;
}

Registry& writer_factory_registry() {
  static Registry registry = make_registry();
  return registry;
}

// Registers the local factories before main, so no thread ever fills the registry.
[[maybe_unused]] const bool k_registered = (writer_factory_registry(), true);

std::string scheme_of(std::string_view location) {
  const size_t end = location.find("://");
  // Unlike Uri::parse, a text without "://" maps to "", so a plain path such as "C:/out/a.slpk"
  // reaches the local factory.
  return to_lower_ascii(end == std::string_view::npos ? std::string_view() : location.substr(0, end));
}

}  // namespace

std::unique_ptr<Slpk_writer> create_slpk_writer(std::string_view location) {
  const Registry& registry = writer_factory_registry();
  const auto it = registry.find(scheme_of(location));
  if (it == registry.end()) return nullptr;
  return it->second->create(location);
}

bool register_slpk_writer_factory(const std::string& scheme, std::shared_ptr<Slpk_writer_factory> factory) {
  if (!factory) return false;
  // The key is stored as given while lookups are lower-cased, so only a lower-case key can be
  // found; emplace leaves an existing entry untouched and answers false.
  return writer_factory_registry().emplace(scheme, std::move(factory)).second;
}

}  // namespace quarn::utl
