#pragma once
// Opening a layer: a location becomes a data connection, the layer document is fetched and the
// layer factory builds the reader of its profile; further resources of the layer are then
// loaded through the same connection.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "reader/base_layer.h"
#include "reader/resource.h"
#include "storage/data_connection.h"
#include "storage/location.h"

namespace quarn::i3s {

struct Context;
class Concurrent_visitor;
class Node_visitor;
struct Walk_options;

// One opened layer with its connection. Not synchronised: one thread at a time.
class Resource_loader_helper {
 public:
  // Connects to `location` and opens its layer. False (after 8004 or the open's messages on the
  // context's tracker) when there is no connection or no layer.
  bool open(const utl::Location& location, std::shared_ptr<Context> context);
  // open() of a location text (utl::parse_location), for callers that hold no parsed location.
  bool open(std::string_view location, std::shared_ptr<Context> context);
  // Reads the layer document through `connection` and builds its reader. False after 7035 when
  // no document is found, or after the factory's messages; the connection is then dropped.
  bool open_layer_document(std::shared_ptr<utl::Data_connection> connection, std::shared_ptr<Context> context);
  // Loads `layer` (a building sublayer) through `connection`. False when nothing was loaded.
  bool attach(std::shared_ptr<Layer_resource> layer, std::shared_ptr<Context> context,
              std::shared_ptr<utl::Data_connection> connection);

  // Fetches and builds `resource`. Null when there is no connection (nothing posted), when the
  // fetch fails (7035 at Warning) or when the resource refuses the bytes (its own messages).
  template <class T>
  std::shared_ptr<T> load_resource(Resource<T>& resource);

  // The concurrent traversal of the loaded layer (concurrent_traversal.h): begin, statistics,
  // then every node bottom-up on the context's worker threads, then end. False when there is no
  // simple layer, begin or a statistics visit answered false, the root did not load, a visit
  // answered false, the tree is not a tree, the run's tracker failed or was canceled, or too many
  // resources failed (8009 at Error; 8091 counts the loads in every case that got that far).
  bool traverse_concurrent(std::shared_ptr<Context> context, Concurrent_visitor& visitor);
  // The sequential walk of the loaded layer on this thread (node_walk.h); null options take the
  // defaults. Sets on_resource_loaded to count into the options' tracker, which stays set.
  bool traverse(const Walk_options* options, Node_visitor& visitor);

  const std::shared_ptr<Base_layer>& layer() const { return layer_; }
  const std::shared_ptr<utl::Data_connection>& connection() const { return connection_; }
  const std::shared_ptr<Context>& context() const { return context_; }

  // Told the outcome of every load attempt.
  std::function<void(bool)> on_resource_loaded;

 private:
  // Reads `path` (a gzip body inflated to at most `max_size` bytes); the body on 200, else posts
  // 7035 at Warning and answers false.
  bool fetch(const std::string& path, uint32_t types, uint32_t encodings, uint64_t max_size, std::string& body);
  void report(bool loaded) {
    if (on_resource_loaded) on_resource_loaded(loaded);
  }

  std::shared_ptr<Context> context_;
  std::shared_ptr<utl::Data_connection> connection_;
  std::shared_ptr<Base_layer> layer_;
};

template <class T>
std::shared_ptr<T> Resource_loader_helper::load_resource(Resource<T>& resource) {
  if (!connection_) {
    report(false);
    return nullptr;
  }
  std::string body;
  if (!fetch(resource.get_path(), resource.get_content_type(), resource.get_accepted_encodings(),
             resource.get_max_size(), body)) {
    report(false);
    return nullptr;
  }
  std::shared_ptr<T> loaded = resource.load(body);
  report(loaded != nullptr);
  return loaded;
}

}  // namespace quarn::i3s
