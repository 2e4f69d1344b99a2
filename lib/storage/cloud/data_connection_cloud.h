#pragma once
#include <memory>

#include "storage/cloud/blob_store.h"
#include "storage/data_connection.h"
#include "storage/location.h"

namespace quarn::utl {

// A layer stored as objects under a cloud location (as the cloud writer lays it out), read
// through the connected client of the location's scheme; null when that family has no connected
// client. A request's path is read as the object key prefix + "/" + its store key
// (object_key_for_read); the body comes back as stored, with encoding gzip for a gzip object and
// type 1. A failed read answers the store's status (404 for a missing object), 503 when the store
// did not answer, 500 for a body of the wrong size, 400 for a path no request can carry. kind 1;
// the id is the MD5 of the location text. get may be called from many threads at once.
std::shared_ptr<Data_connection> make_cloud_store_connection(const Location& location);
// The same over a given store.
std::shared_ptr<Data_connection> make_cloud_store_connection(const Location& location, std::unique_ptr<Blob_store> store);

}  // namespace quarn::utl
