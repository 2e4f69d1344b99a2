#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/data_connection.h"
#include "storage/location.h"

namespace quarn::cmn {

using Connection_options = std::map<std::string, std::string>;
using Connection_creator = std::function<std::shared_ptr<utl::Data_connection>(
    const utl::Location& location, const Connection_options& options)>;

// Turns a location into a connection: the added creators first, in order, then the built-in
// rules of open_data_connection.
class Data_connection_factory {
 public:
  virtual ~Data_connection_factory() = default;
  // The one object every connection made by the built-in rules keeps alive.
  virtual void set_shared(std::shared_ptr<void> shared) { shared_ = std::move(shared); }
  virtual void add_creator(Connection_creator creator) { creators_.push_back(std::move(creator)); }
  // The first creator's non-null answer, unchanged; else a built-in connection wrapped with the
  // shared object; else null (the caller posts, knowing what it opened the location for).
  virtual std::shared_ptr<utl::Data_connection> create(const utl::Location& location,
                                                       const Connection_options& options);

 private:
  std::shared_ptr<void> shared_;
  std::vector<Connection_creator> creators_;
};

// The built-in rules, by the location's kind. Local: a ".slpk" or ".spk" file → a package
// connection (null when the package does not open); ".vxlyr" or ".nc" → a folder connection on
// the folder holding that file; any other path → a folder connection. Cloud: a ".slpk" or
// ".spk" object → null (a package in a store is only extracted, never read in place); any other
// location → a cloud store connection (null when its store family has no connected client).
// HTTP → a scene service connection.
std::shared_ptr<utl::Data_connection> open_data_connection(const utl::Location& location);
// The same for a location text (parse_location), for callers that hold no parsed location.
std::shared_ptr<utl::Data_connection> open_data_connection(std::string_view location);

// One document of a source read as stored (JSON, no encoding): true when its body is not empty.
bool read_document_by_uri(std::string& out, const utl::Location& location, std::string_view path);

}  // namespace quarn::cmn
