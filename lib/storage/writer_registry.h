#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "storage/slpk_writer.h"

namespace quarn::utl {

// The name of the package metadata resource, written last by the layer writer.
inline constexpr std::string_view k_metadata_resource = "metadata";

// Makes the writer for one kind of output location.
class Slpk_writer_factory {
 public:
  virtual ~Slpk_writer_factory() = default;
  // A new, closed writer for `location` (UTF-8), or null when it cannot serve it.
  virtual std::unique_ptr<Slpk_writer> create(std::string_view location) = 0;
};

// A new, closed writer for an output location, from the factory registered for its scheme (the
// text before the first "://", lower-cased; "" without one). "" and "file" are local output: a
// path whose extension is exactly ".eslpk" gets a folder writer, any other a package writer.
// Null when no factory serves the scheme; nothing is posted (the caller reports).
std::unique_ptr<Slpk_writer> create_slpk_writer(std::string_view location);

// Adds a factory for `scheme` (lower case). An existing registration is kept: false then.
// Registrations belong to start-up, before any thread calls create_slpk_writer (which reads the
// registry without a lock).
bool register_slpk_writer_factory(const std::string& scheme, std::shared_ptr<Slpk_writer_factory> factory);

}  // namespace quarn::utl
