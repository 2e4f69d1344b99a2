#pragma once
// How every resource and document of an output layer leaves the layer writer: gzipped unless it
// is compressed already, named by its node folder, appended to the output package.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "convert/layer_writer.h"
#include "storage/slpk_writer.h"
#include "utl/gzip.h"
#include "utl/tracker.h"

namespace quarn::i3s {

// Scratch buffers for the gzip streams of one writer, lent to one compression at a time. The
// free list grows to the largest number of compressions that ran at once and never shrinks, so
// once an arena has grown to what zlib needs, compressing a similar resource takes no heap.
class Gzip_buffer_pool {
 public:
  // `use_arena` false: zlib takes its memory from the heap (the output text is still reused).
  explicit Gzip_buffer_pool(bool use_arena = true) : use_arena_(use_arena) {}

  // Replaces `data` by its gzip stream (level 7). False, with `data` unchanged, on failure.
  bool compress(std::string& data) { return compress(data, data); }
  // The gzip stream of `input` into `out` (which may be the string `input` views). False, with
  // `out` unchanged, on failure.
  bool compress(std::string_view input, std::string& out);

  // Buffers waiting on the free list.
  size_t free_count() const;

 private:
  struct Buffers {
    utl::Gzip_context::Buffers arena;
    std::string output;
  };
  std::unique_ptr<Buffers> take();
  void give_back(std::unique_ptr<Buffers> buffers);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Buffers>> free_;
  bool use_arena_;
};

// Processor time spent compressing by every pool of the process, summed over threads, in
// nanoseconds (for the conversion benchmark's account of where the time goes).
int64_t gzip_busy_nanoseconds();

// Types whose bytes are compressed already and are stored as they are: jpg, png, basis, ktx2.
bool is_compressed_type(uint32_t type);

// The entry path of `name` in folder `node_path`: joined, normalised ("." and empty segments
// dropped, a segment followed by ".." removed with it), '/'-separated. An empty folder leaves the
// name alone.
std::string resource_path(std::string_view node_path, std::string_view name);

// Gzips `data` in place unless `type` is compressed already; answers the encoding to write it
// with (k_encoding_gz or k_encoding_none). 8032 posted at Error (%1 the entry path, %2 "GZIP")
// and answered when the compression fails; `data` is then unchanged.
status_t prepare_resource(utl::Tracker_arg trk, std::string_view name, std::string_view node_path, std::string& data,
                          uint32_t type, Gzip_buffer_pool& pool, uint32_t& encoding);

// Appends `size` bytes under resource_path(node_path, name). A png is handed on as bin and a dds
// as bin.dds, the suffixes readers look for. 8007 posted at Error with "SLPK://" and the path
// (and the output's reason when it gives one) when the output refuses the entry or the size does
// not fit its 32-bit field. `written`, when given, receives the size on success.
status_t put_resource(utl::Tracker_arg trk, utl::Slpk_writer& output, std::string_view name, std::string_view node_path,
                      const void* bytes, uint64_t size, uint32_t type, uint32_t encoding, int64_t* written = nullptr);

// prepare_resource, then put_resource.
status_t write_resource(utl::Tracker_arg trk, utl::Slpk_writer& output, std::string_view name,
                        std::string_view node_path, std::string& data, uint32_t type, Gzip_buffer_pool& pool,
                        int64_t* written = nullptr);

}  // namespace quarn::i3s
