/*
 * Streams bytes into and out of a blob whose storage is a list of page runs in a Paged_file. Each
 * byte position maps to a run and an offset inside it. The reader seeks and reads across runs. The
 * writer also asks its allocator for a new run once the held runs are full, and raises the
 * recorded size. trim hands back the runs beyond the one holding the end of the data. Every call
 * returns false at once once failed_ is set.
 */
#include <algorithm>

#include "storage/detail/blob_store_detail.h"

namespace quarn::utl::sbs::detail {

Read_stream_impl::Read_stream_impl(Blob_record_info info, Paged_file* file) : info_(std::move(info)), file_(file) {
  capacity_ = capacity_of(info_.runs, file_->page_size());
}

// Walks the runs, subtracting each run's bytes until the remainder falls inside one; past the last
// run it parks run_ at runs.size(), so read fails there and write allocates.
bool Read_stream_impl::locate() {
  uint64_t left = position_;
  for (size_t i = 0; i < info_.runs.size(); ++i) {
    const uint64_t bytes = run_bytes(i);
    if (left < bytes) {
      run_ = i;
      offset_ = left;
      return true;
    }
    left -= bytes;
  }
  run_ = info_.runs.size();
  offset_ = 0;
  return false;
}

bool Read_stream_impl::seek(uint64_t offset, uint32_t origin) {
  if (failed_) return false;
  uint64_t target = 0;
  if (origin == 0) {
    target = offset;
  } else if (origin == 2 && offset <= UINT64_MAX - position_) {
    target = position_ + offset;
  } else if (origin == 1 && offset <= size()) {
    target = size() - offset;
  } else {
    return fail();
  }
  position_ = target;
  // Only positions inside the allocated runs are reachable: with three pages of 4096 bytes, 12287
  // is accepted and 12288 fails.
  if (target >= capacity_ || !locate()) return fail();
  return true;
}

bool Read_stream_impl::read(void* out, uint64_t count) {
  if (failed_) return false;
  auto* to = static_cast<std::byte*>(out);
  const uint64_t p = file_->page_size();
  while (count > 0) {
    if (run_ >= info_.runs.size()) return fail();
    const uint64_t chunk = std::min(run_bytes(run_) - offset_, count);
    if (!file_->read(info_.runs[run_].first * p + offset_, to, chunk)) return fail();
    to += chunk;
    count -= chunk;
    advance(chunk);
  }
  return true;
}

Write_stream_impl::Write_stream_impl(Blob_record_info info, Paged_file* file, Allocator allocate, uint64_t hint)
    : Read_stream_impl(std::move(info), file), allocate_(std::move(allocate)), hint_(hint) {}

bool Write_stream_impl::write(const void* data, uint64_t count) {
  if (failed_) return false;
  const auto* from = static_cast<const std::byte*>(data);
  const uint64_t p = file_->page_size();
  // Each pass writes into the current run, or moves past an exhausted one, or adds a run.
  while (count > 0) {
    if (run_ < info_.runs.size()) {
      const uint64_t chunk = std::min(run_bytes(run_) - offset_, count);
      if (chunk > 0 && !file_->write(info_.runs[run_].first * p + offset_, from, chunk)) return fail();
      from += chunk;
      count -= chunk;
      advance(chunk);
      continue;
    }
    Run run;
    if (!allocate_ || !allocate_(std::max(count, hint_), run)) return fail();
    info_.runs.push_back(run);
    capacity_ += run.pages() * p;
  }
  // The size only grows: rewriting bytes inside the blob leaves it as it was.
  info_.size = std::max(info_.size, static_cast<int64_t>(position_));
  return true;
}

std::vector<Run> Write_stream_impl::trim() {
  if (failed_ || info_.runs.empty() || size() >= capacity_) return {};
  uint64_t left = size();
  size_t holder = 0;
  while (left >= run_bytes(holder)) left -= run_bytes(holder++);  // ends: size() < capacity_
  std::vector<Run> tail(info_.runs.begin() + static_cast<std::ptrdiff_t>(holder) + 1, info_.runs.end());
  info_.runs.resize(holder + 1);
  capacity_ = capacity_of(info_.runs, file_->page_size());
  locate();
  return tail;
}

}  // namespace quarn::utl::sbs::detail
