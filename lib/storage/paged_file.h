#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "storage/lockable_file.h"

namespace quarn::utl::sbs {

// A blob-store file seen as bytes in pages of a fixed size. Reads and writes answer false on any
// failure; they post nothing.
class Paged_file {
 public:
  virtual ~Paged_file() = default;
  virtual bool read(uint64_t offset, void* out, uint64_t length) = 0;
  virtual uint32_t page_size() const = 0;
  virtual bool write(uint64_t offset, const void* data, uint64_t length) = 0;
  virtual bool resize_by(int64_t delta) = 0;
  virtual uint64_t size() = 0;
};

// Reads and writes go straight to the file (not owned). Used for blob data, which belongs to no
// record until its transaction commits, and for reading committed blobs, which never change.
class Direct_paged_file final : public Paged_file {
 public:
  Direct_paged_file(Lockable_file* file, uint32_t page_size) : file_(file), page_size_(page_size) {}
  bool read(uint64_t offset, void* out, uint64_t length) override { return file_->read_at(offset, out, length); }
  uint32_t page_size() const override { return page_size_; }
  bool write(uint64_t offset, const void* data, uint64_t length) override {
    return file_->write_at(offset, data, length);
  }
  bool resize_by(int64_t delta) override { return file_->resize_by(delta); }
  uint64_t size() override { return file_->size(); }

 private:
  Lockable_file* file_;
  uint32_t page_size_;
};

// One update of the file's structure (directory, free list, header): writes land in page images
// held in memory and reach the file only through commit_pages, all or nothing across a crash.
// Reads see the images. resize_by applies to the file at once and is not journaled; callers grow
// the file before they write pages past its end. Belongs to one thread; images are lost when it
// is dropped without a commit.
class Paged_file_shadow final : public Paged_file {
 public:
  Paged_file_shadow(Lockable_file* file, uint32_t page_size) : file_(file), page_size_(page_size) {}
  bool read(uint64_t offset, void* out, uint64_t length) override;
  uint32_t page_size() const override { return page_size_; }
  // Always true: a page that cannot be read from the file (past its end) starts as zeros.
  bool write(uint64_t offset, const void* data, uint64_t length) override;
  bool resize_by(int64_t delta) override { return file_->resize_by(delta); }
  // The file's size or, when larger, the end of the last shadowed page.
  uint64_t size() override;
  // Writes the shadowed pages into the file through the undo journal (see commit_pages below),
  // then forgets them. On false the images stay and the file is as before, or holds a journal
  // that the next lock_and_recover rolls back.
  bool commit_pages();

 private:
  friend bool commit_pages(Paged_file_shadow& shadow);
  Lockable_file* file_;
  std::map<uint32_t, uint64_t> pages_;  // page number -> offset of its image in images_
  std::vector<std::byte> images_;
  uint32_t page_size_;
};

// The journaled commit: the pages' old contents are appended after the data end with a trailer
// and made durable; then the new images are written in place and made durable; then the journal
// is cut away and the cut made durable. A crash before the cut leaves a journal that recovery
// plays back (the old state); after it the new state stands. False when the file's size is not a
// whole number of pages or any step fails.
bool commit_pages(Paged_file_shadow& shadow);

}  // namespace quarn::utl::sbs
