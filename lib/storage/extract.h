#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "storage/slpk_reader.h"
#include "storage/slpk_writer.h"
#include "utl/tracker.h"

namespace quarn::utl {

// The entry sink of an extract.
class Abstract_i3s_writer {
 public:
  virtual ~Abstract_i3s_writer() = default;
  // Stores one entry's bytes as they are under `path`. Called from many threads at once.
  virtual bool put(std::string_view path, const void* data, int32_t size, uint32_t type,
                   uint32_t encoding) = 0;
  virtual bool is_cloud() const = 0;
  virtual bool is_package() const = 0;
  // Why the first refused put was refused, for the message (empty when the sink cannot tell).
  virtual std::string failure_reason() const { return {}; }
  // Entries of any size: a sink that writes files in pieces (Slpk_writer::begin_file).
  virtual bool writes_in_pieces() const { return false; }
  virtual std::unique_ptr<Output_file> begin_file(std::string_view /*path*/) { return nullptr; }
};

// Forwards every entry to the Slpk_writer it holds (a folder writer or a cloud writer).
class Cloud_store_writer final : public Abstract_i3s_writer {
 public:
  explicit Cloud_store_writer(std::shared_ptr<Slpk_writer> writer) : writer_(std::move(writer)) {}
  bool put(std::string_view path, const void* data, int32_t size, uint32_t type,
           uint32_t encoding) override {
    return writer_ && writer_->append_file(path, data, size, type, encoding);
  }
  bool is_cloud() const override { return true; }
  bool is_package() const override { return false; }
  std::string failure_reason() const override { return writer_ ? writer_->failure_reason() : std::string(); }
  bool writes_in_pieces() const override { return writer_ && writer_->writes_in_pieces(); }
  std::unique_ptr<Output_file> begin_file(std::string_view path) override {
    return writer_ ? writer_->begin_file(path) : nullptr;
  }

 private:
  std::shared_ptr<Slpk_writer> writer_;
};

// Copies every entry of the open package `package` unchanged into `sink`, in parallel, through
// the package's own file, walking its central directory (never its hash index, which is not
// copied either); entries are named as stored, gzip bodies keep encoding 2, and a folder entry
// ("name/", no data) is put with its '/'. True when every entry was written (also for a package
// without entries). A package whose entries share headers or overlap is refused before anything
// is written (8094). A failed read posts 8094, a refused write 8007, both at Error with the
// entry's name (made printable) and why, and stops the start of further entries; a cancel of the
// tracker stops them too. A stored hash index that disagrees with the directory is a Warning.
// The copy runs on `threads` threads, the calling one included (0: one per hardware thread).
// A sink that writes in pieces gets every entry a piece of at most 4 MiB at a time, so memory
// stays bounded whatever the entry size; others get each entry whole (at most 2 GiB).
bool extract_slpk(const Slpk_reader& package, Abstract_i3s_writer& sink, const std::shared_ptr<Basic_tracker>& tracker,
                  unsigned threads = 0);

// extract_slpk of the local package file at `package` (open_shared_slpk). A package that does
// not open gives false with nothing posted.
bool extract_slpk_from_file(const std::filesystem::path& package, Abstract_i3s_writer& sink,
                            const std::shared_ptr<Basic_tracker>& tracker, unsigned threads = 0);

}  // namespace quarn::utl
