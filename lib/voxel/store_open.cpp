/*
 * Chooses how a voxel layer location is read: http and https services and .slpk packages get the
 * published-layer store over a factory connection, while every other location goes to the
 * from-source store with apron mode 0.
 */
#include "storage/data_connection_factory.h"
#include "storage/location.h"
#include "storage/uri.h"
#include "voxel/voxel_store.h"
#include "voxel/store_from_source.h"

namespace quarn::vxl {

std::shared_ptr<Multi_variable_store> open_voxel_store(std::string_view location,
                                                       const i3s::Vxl_layer_model_desc& model,
                                                       std::shared_ptr<cmn::Data_connection_factory> factory,
                                                       std::shared_ptr<Task_executor> executor,
                                                       std::shared_ptr<Variable_cache_writer> default_cache_writer,
                                                       utl::Basic_tracker* tracker) {
  const utl::Uri uri = utl::Uri::parse(location);
  const bool service = uri.scheme == "http" || uri.scheme == "https";
  if (service || utl::get_file_extension(location) == ".slpk") {
    std::shared_ptr<utl::Data_connection> connection;
    // Without a factory the connection stays null and the published store is still made; packages
    // receive the executor, services get none.
    if (factory) connection = factory->create(utl::parse_location(location), {});
    return make_i3s_voxel_store(std::move(connection), model.layer, service ? nullptr : std::move(executor), tracker);
  }
  return make_store_from_source(std::string(location), model, std::move(factory), std::move(executor),
                                std::move(default_cache_writer), 0);
}

}  // namespace quarn::vxl
